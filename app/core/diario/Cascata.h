#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QList>
#include <QString>
#include <QStringList>

// The rows of tables outside the run's list that a foreign key deletes, or sets null or to its default, when the run
// deletes duplicates or their price rows: journalled whole before the deletion, and put back by the undo.
namespace diario {

// The statements that journal, for run `rodada`, the rows of `tabelas` that deleting the rows of `referida` (mercador or
// itetabpr) of the duplicates in `mapa` (ordem, duplicado, sobrevivente) would delete or change. Each table is held
// against writers first, so no row joins in between.
QStringList DiarioCascata(const QList<regras::TabelaLigada>& tabelas, const QString& referida, const QString& mapa, qint64 rodada);

// Puts back the journalled rows of the groups in hand, once their products and price rows are back: a deleted row is
// inserted again, a row whose columns were set gets them back. A table is taken only as the catalog shows it pointing
// at products now (the journal is data, never a statement); a table the catalog no longer shows, or a nulled row
// changed since, refuses the groups with the reason.
void DevolveCascata(dados::ConexaoPg& conexao, const diario::GruposEmMao& grupos);

// Rows journalled whole (json `linha` of the journal table `origem`, alias d, those `filtro` picks, with its values)
// go back into `tabela` (its SQL name) as it stands now, in the order `ordem` (" order by ...", or empty): the columns
// the journal holds take its values, a column added since takes its default, a generated one is computed, one dropped
// since is left out; an identity value is put back.
void DevolveInteiras(dados::ConexaoPg& conexao, const QString& tabela, const QString& origem, const dados::Comando& filtro,
                     const QString& ordem);

} // namespace diario
