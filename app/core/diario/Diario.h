#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"

#include <QList>
#include <QMap>
#include <QString>

// The journal of the runs, kept in the store's own database (schema `mesclagem`) so that it goes wherever the store's
// backups go. A batch writes its journal rows inside its own transaction: a committed group always has them, a
// rolled-back one never does.
namespace mesclagem {

// The role may not create or write the journal. Raised before anything of the store changes.
class ErroSemDiario : public dados::ErroBanco {
public:
    using dados::ErroBanco::ErroBanco;
};

// What the run rows record as the outcome; "em andamento" stays on a run whose process or server died.
inline const QString DesfechoEmAndamento = QStringLiteral("em andamento");
inline const QString DesfechoConcluida = QStringLiteral("concluída");
inline const QString DesfechoFalhou = QStringLiteral("falhou");
inline const QString DesfechoCancelada = QStringLiteral("cancelada");

// A primary-key column as the journal's statements name it.
struct ColunaChave {
    QString identificador; // quoted as an identifier
    QString literal; // its name quoted as a string: the key in the journal's jsonb
    QString tipo; // its type, for the cast back
    // The column's value, typed, out of the journal's key `chave` (a jsonb expression): cheaper than rebuilding a row
    // per journal row, and plain enough for the planner to hash.
    QString doDiario(const QString& chave) const;
};

class Diario {
public:
    // Creates the schema on first use (or checks its version) and opens the run's row in a transaction of its own.
    // Throws ErroSemDiario, naming the missing privilege, when the role may not.
    Diario(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes);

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
    QString insercaoCodigosExtras(const QString& mapa) const;
    // The groups whose survivors the survivor update is about to change (and every group with duplicates), with what it
    // changes of the survivors as they stand now;
    // `condicao` completes "where g.cod " exactly as for Regras::atualizacaoSobrevivente.
    // `primeiro`..`ultimo` is the batch's range of groups, which `condicao` narrows.
    QString grupos(const QString& gruposRel, const QString& condicao, qint64 primeiro, qint64 ultimo) const;

    // Creates the journal's schema and tables if they are missing; throws ErroSemDiario when the role may not.
    static void prepara(dados::ConexaoPg& conexao);
    // Whether the database has a journal at all (nothing is created; a journal of an older shape is converted).
    static bool existe(dados::ConexaoPg& conexao);
    // Converts a journal of an older shape; throws ErroSemDiario when the role may not.
    static void atualiza(dados::ConexaoPg& conexao);
    // How rows of `tabela` (aliased `alias`) are identified in the journal: its primary key as a jsonb object, or the
    // whole row when the table has none (ctid would not survive a VACUUM FULL or an update).
    static QString chave(dados::ConexaoPg& conexao, const QString& tabela, const QString& alias);
    // The primary-key columns of `tabela`; empty when it has none (or does not exist).
    static QList<ColunaChave> colunasChave(dados::ConexaoPg& conexao, const QString& tabela);
    // The re-pointed rows of the journal row `j` of mesclagem.repontado, one per row, for a lateral join:
    // k(c1, …, cn, codmer) with the key columns as text, or k(linha, codmer) with the whole row for a table without key.
    static QString desdobra(const QList<ColunaChave>& colunas, const QString& j);

private:
    dados::ConexaoPg& c_;
    const Regras regras_;
    qint64 rodada_ = 0;
    QMap<QString, QList<ColunaChave>> colunas_; // lower-case table name -> its key columns
    QString chaveCodigosExtras_; // the same for mercodbar's rows as an insert returns them
};

} // namespace mesclagem
