#pragma once

#include <QString>

// The journal's names in the store's database, for every statement that reads or writes the journal.
namespace diario {

inline const QString Esquema = QStringLiteral("mesclagem");
inline const QString Versao = QStringLiteral("mesclagem.versao");
inline const QString Rodada = QStringLiteral("mesclagem.rodada");
inline const QString SequenciaRodada = QStringLiteral("mesclagem.rodada_id_seq");
inline const QString Grupo = QStringLiteral("mesclagem.grupo");
inline const QString Produto = QStringLiteral("mesclagem.produto");
inline const QString Preco = QStringLiteral("mesclagem.preco");
inline const QString CodigoExtra = QStringLiteral("mesclagem.codigo_extra");
inline const QString Repontado = QStringLiteral("mesclagem.repontado");
// Rows of tables outside the run's list that a deletion cascaded into (deleted, or their columns set null).
inline const QString Cascata = QStringLiteral("mesclagem.cascata");
// Per run and table without key: the columns its re-pointed rows' hashes were taken over.
inline const QString Colunas = QStringLiteral("mesclagem.colunas");
inline const QString IndiceRepontado = QStringLiteral("mesclagem.repontado_grupo");
// The first journal's re-pointed rows, renamed while they are converted.
inline const QString RepontadoAntigo = QStringLiteral("mesclagem.repontado_1");
// The advisory lock two tools creating or converting the journal at once take turns on.
inline const QString Trava = QStringLiteral("mesclagem.diario");
// The groups an undo has in hand, in a journal table whose alias is `alias` (with its dot): parameters $1 (the run),
// $3..$4 (their range) and $2 (their numbers, or null where they are every group of that range). The journal's indexes
// find rows by range; a list tested against each entry of a block-range index costs more than the rows themselves.
inline QString GruposEmMao(const QString& alias = {})
{
    return QStringLiteral("%1rodada = $1 and %1ordem between $3 and $4 and ($2::bigint[] is null or %1ordem = any($2::bigint[]))")
        .arg(alias);
}
// The column of mesclagem.grupo holding a survivor's column `coluna` as it was before the run.
inline QString Antes(const QString& coluna) { return QStringLiteral("antes_") + coluna; }

} // namespace diario
