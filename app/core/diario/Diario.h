#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Chaves.h"
#include "app/core/diario/Esquema.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QList>
#include <QMap>
#include <QString>

// The journal's writer. A batch writes its journal rows inside its own transaction: a committed group always has
// them, a rolled-back one never does.
namespace diario {

// What the run rows record as the outcome; "em andamento" stays on a run whose process or server died.
inline const QString DesfechoEmAndamento = QStringLiteral("em andamento");
inline const QString DesfechoConcluida = QStringLiteral("concluída");
inline const QString DesfechoFalhou = QStringLiteral("falhou");
inline const QString DesfechoCancelada = QStringLiteral("cancelada");

class Diario {
public:
    // Creates the schema on first use (or checks its version) and opens the run's row in a transaction of its own.
    // Throws ErroSemDiario, naming the missing privilege, when the role may not.
    Diario(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);

    qint64 rodada() const { return rodada_; }
    // Writes the outcome and the counts taken from the journal. Never throws: a run that cannot be closed (its
    // connection is gone) stays "em andamento".
    void fecha(const QString& desfecho, const QString& mensagem = {}) noexcept;

    // The statements of a batch, each doing the merge's own step (from Regras) and journalling what it changed in the
    // same statement, so a table is scanned once. `mapa` has columns ordem, duplicado, sobrevivente.

    // Re-pointing of `tabela`; `condicao` is appended to the update's where clause ("and m.ordem between $1 and $2").
    // Answers one row: how many rows moved.
    QString repontamento(const QString& tabela, const QString& mapa, const QString& condicao = {}) const;
    QString exclusaoDuplicados(const QString& mapa) const;
    QString exclusaoPrecos(const QString& mapa, const QString& condicao = {}) const;
    QString insercaoCodigosExtras(const QString& mapa, const QString& formas = {}) const;
    // The groups whose survivors the survivor update is about to change (and every group with duplicates), with what it
    // changes of the survivors as they stand now;
    // `condicao` completes "where g.cod " exactly as for Regras::atualizacaoSobrevivente.
    // `primeiro`..`ultimo` is the batch's range of groups, which `condicao` narrows.
    // The products of the groups from `primeiro` to `ultimo` that grupos() journalled, as a list to update by code:
    // only what was journalled, under its lock, may be overwritten.
    QString gravados(qint64 primeiro, qint64 ultimo) const;
    QString grupos(const QString& gruposRel, const QString& condicao, qint64 primeiro, qint64 ultimo) const;
    // Run before deleting the rows of `referida` (mercador or the price table) of the duplicates in `mapa`: they journal
    // the rows of other tables that the deletion would take with it (see DiarioCascata).
    QStringList cascata(const QString& referida, const QString& mapa) const;

private:
    dados::ConexaoPg& c_;
    const regras::Regras regras_;
    qint64 rodada_ = 0;
    QMap<QString, QList<ColunaChave>> colunas_; // lower-case table name -> its key columns
    QMap<QString, ColunasLinha> linhas_; // lower-case table name -> the columns of its rows' hash, for a table without key
    QString chaveCodigosExtras_; // the same for mercodbar's rows as an insert returns them
    QList<regras::TabelaLigada> ligadas_; // the tables outside the list that point at products or price rows
};

} // namespace diario
