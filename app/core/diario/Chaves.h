#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// How the journal tells rows of a store's table apart: by the table's primary key as it stands, or, for a table
// without one, by a hash of the row's text over the columns it had at the run (ctid would not survive a VACUUM FULL or
// an update). The writer, the undo, the check and the conversion of an older journal all name rows this way.
namespace diario {

// A primary-key column as the journal's statements name it.
struct ColunaChave {
    QString identificador; // quoted as an identifier
    QString literal; // its name quoted as a string: the key in the journal's jsonb
    QString tipo; // its type, for the cast back
    // The column's value, typed, out of the journal's key `chave` (a jsonb expression): cheaper than rebuilding a row
    // per journal row, and plain enough for the planner to hash.
    QString doDiario(const QString& chave) const;
};

// The primary-key columns of `tabela`, or those of a unique index on columns that may not be null (the narrowest)
// for a table without one; empty when it has neither (or does not exist).
QList<ColunaChave> ColunasChave(dados::ConexaoPg& conexao, const QString& tabela);
// How rows of `tabela` (aliased `alias`) are identified in the journal: its primary key as a jsonb object, or the
// whole row when the table has none.
QString Chave(dados::ConexaoPg& conexao, const QString& tabela, const QString& alias);
// The re-pointed rows of the journal row `j` of mesclagem.repontado, one per row, for a lateral join:
// k(c1, …, cn, codmer) with the key columns as text, or k(linha, codmer) with the whole row for a table without key.
QString Desdobra(const QList<ColunaChave>& colunas, const QString& j);

// How the journal's keys of one table meet the table's rows (alias t): the extra barcodes' keys, one per journal row
// (alias j), and the re-pointed rows, unfolded from their journal row (alias j) as k.
struct Identidade {
    QString tabela;
    QString juncao; // "t.a = (j.chave->>'a')::type and ..."; empty for a table without primary key, whose rows are matched whole
    QString juncaoK; // the same over k
    QString chaveK; // k's key columns
    QString chaveTipada; // "k.c1::type as c1, ...": k's key columns typed as the table's
    QString juncaoTipada; // "t.a = k.c1 and ...", over chaveTipada
    QString desdobra; // the lateral unfolding of j into k
    QList<ColunaChave> colunas; // the key, empty for a table without one
};

Identidade IdentidadeDe(dados::ConexaoPg& conexao, const QString& tabela);

// How a column's text is taken before it is hashed. A timestamp with time zone is the only text that follows the
// session's time zone, which the tool leaves as the user has it: it is taken in UTC, whole (a timestamptz or a domain
// over one, found by the base type in the catalog) or element by element (an array of either, or a domain over such
// an array).
enum class EmUtc { Nao, Valor, Elementos };

// The columns a row of a table without key is hashed over, as the table had them at the run: all but codmer, which
// the run changes.
struct ColunasLinha {
    QStringList nomes; // as in the catalog
    QStringList tipos; // format_type
    // The hash is the server's 8-byte hash of the row's text (mesclagem.repontado.hashes_curtos); a run of an older
    // tool took the md5 of the same text (hashes).
    bool curto = false;
    // Per column; where missing, as runs journalled before domains and arrays were followed took it: in UTC only a
    // column typed "timestamp with time zone" itself. Kept per run in mesclagem.colunas, so that a run is always
    // hashed again as it was hashed.
    QList<EmUtc> utc;
};

// `tabela`'s columns as they stand, hashed as a run hashes them now.
ColunasLinha ColunasDaLinha(dados::ConexaoPg& conexao, const QString& tabela);
// The hash of row `alias` over `colunas`: of the row's text, 8 bytes (or md5's 16, as a uuid) whatever the row's width.
// The text is the database's own bytes; a timestamp with time zone is taken in UTC as `colunas.utc` says. Rows are
// only ever told apart among those journalled for one group, where 64 bits leave no room for a collision; md5 cost a
// run on tables without key a ninth of its time, and the check a third of its.
QString Assinatura(const ColunasLinha& colunas, const QString& alias);
// The column of mesclagem.repontado that holds the hashes taken over `colunas`.
QString ColunaAssinaturas(const ColunasLinha& colunas);
// The journalled column of `doDiario` that `agora` no longer has, or has with another type; empty when none.
QString ColunaMudada(const ColunasLinha& doDiario, const ColunasLinha& agora);
// Run `rodada`'s column lists, by lower-case table name: the tables journalled by hash.
QMap<QString, ColunasLinha> ColunasDoDiario(dados::ConexaoPg& conexao, qint64 rodada);
// The re-pointed rows of the journal row `j` of a table journalled by hash over `colunas`, for a lateral join: k(h, codmer).
QString DesdobraAssinaturas(const QString& j, const ColunasLinha& colunas);
// Pins the settings that change a row's text (dates, intervals, floats, bytea) on the connection, so that a hash
// taken by the run is taken again the same by the undo and the check, whatever the server's or the role's defaults.
void FixaTextoDasLinhas(dados::ConexaoPg& conexao);
// Records that run `rodada` hashes `tabela`'s rows over `colunas`.
void GravaColunas(dados::ConexaoPg& conexao, qint64 rodada, const QString& tabela, const ColunasLinha& colunas);
// An older journal's whole rows (jsonb) of tables without key become hashes over the columns they were written with.
// Inside the caller's transaction: a table whose rows no longer fit is left whole in a savepoint of its own.
void ConverteLinhasInteiras(dados::ConexaoPg& conexao);

} // namespace diario
