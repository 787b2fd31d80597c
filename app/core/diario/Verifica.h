#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"

#include <QList>

#include <optional>

// The check after a run or an undo, from the journal.
namespace diario {

// Why a stopped run, or a stopped undo, has no check: what the summary, the log and the history say in its place.
inline const QString VerificacaoInterrompida = QStringLiteral("execução interrompida");
inline const QString VerificacaoDesfazimentoInterrompido = QStringLiteral("desfazimento interrompido");

// No row of the item tables, the price table or mercodbar points at a product run `rodada` deleted (and that is still
// gone), and every row the run re-pointed still exists; and names each table with a codmer outside the run's list whose
// rows point at such a product. Answers what was found per table (done, no findings: all holds).
// With `grupos`, only those groups of the run are looked at (what an undo of some of them touched).
regras::ResultadoVerificacao Verifica(dados::ConexaoPg& conexao, qint64 rodada, const std::optional<QList<qint64>>& grupos = std::nullopt);

// Brings the journal's statistics and block-range index up to date after a run, for the plans of the check and of the
// undo; outside a transaction. A role that may not do it is passed over.
void PreparaPlanos(dados::ConexaoPg& conexao);

// Keeps the outcome of the last check of run `rodada` on its row, for the history. Only a note: a role that may not
// write it, or a connection lost meanwhile, costs the note and never the run or the undo.
void GravaVerificacao(dados::ConexaoPg& conexao, qint64 rodada, const regras::ResultadoVerificacao& verificacao);

} // namespace diario
