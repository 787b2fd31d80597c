#pragma once

#include "app/core/dados/Comando.h"

#include <QString>
#include <QVariant>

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
// The groups an undo has in hand: those of run `rodada` from `primeiro` to `ultimo`, every one of that range or, where
// `lista` is not null, those it names (an array literal). The journal's indexes find rows by range; a list tested
// against each entry of a block-range index costs more than the rows themselves.
struct GruposEmMao {
    qint64 rodada = 0;
    QVariant lista = {};
    qint64 primeiro = 0;
    qint64 ultimo = 0;
};
// The test of the groups in hand on a journal table aliased `alias`, with its own values, for a statement's slot.
inline dados::Comando Destes(const GruposEmMao& g, const QString& alias)
{
    dados::Comando sql(QStringLiteral(":t.rodada = :rodada and :t.ordem between :primeiro and :ultimo and (:lista::bigint[] is null or "
                                      ":t.ordem = any(:lista::bigint[]))"));
    sql.trecho(QStringLiteral("t"), alias).valor(QStringLiteral("rodada"), g.rodada).valor(QStringLiteral("lista"), g.lista);
    sql.valor(QStringLiteral("primeiro"), g.primeiro).valor(QStringLiteral("ultimo"), g.ultimo);
    return sql;
}
// The column of mesclagem.grupo holding a survivor's column `coluna` as it was before the run.
inline QString Antes(const QString& coluna) { return QStringLiteral("antes_") + coluna; }

} // namespace diario
