#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace dados {

using Parametros = QList<QVariant>; // null QVariant → SQL null; numbers as decimal text; text in the store's encoding

// A statement written as SQL, with named slots (`:grupos`) filled in one pass and values that number themselves:
//
//     Comando sql(R"(select count(*) from :tabela t where t.codmer = any(:codigos))");
//     sql.nome("tabela", tabela).valor("codigos", lista);
//     c.executa(sql);
//
// A slot is a colon and a name outside quotes, comments and dollar-quoted bodies (`::type` is a cast, not a slot).
// Fragments the tool built itself go in with `trecho`, one statement inside another with its own values renumbered;
// identifiers go in quoted. Every slot must be filled and every filling used: a mistake throws `ErroComando` where
// the statement is built, never reaches the server as a half-made text.
class ErroComando : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Comando {
public:
    explicit Comando(QString modelo);

    // A piece of SQL written by the tool (never the store's nor the user's text).
    Comando& trecho(const QString& slot, const QString& sql);
    // Another statement in a slot: its values join this one's, renumbered.
    Comando& trecho(const QString& slot, const Comando& outro);
    // An identifier (a table, a column), quoted as the server needs it.
    Comando& nome(const QString& slot, const QString& identificador);
    // A value in a slot, as the next `$n`.
    Comando& valor(const QString& slot, const QVariant& v);
    // A value for a text built by hand: returns its `$n`, to be written into a fragment of this statement.
    QString valor(const QVariant& v);

    // The statement with every slot filled; throws ErroComando on a slot left empty or a filling no slot takes.
    QString texto() const;
    const Parametros& parametros() const { return valores_; }

private:
    QString modelo_;
    QHash<QString, QString> preenchidos_;
    Parametros valores_;
};

// `"nome"` with inner quotes doubled: an identifier as any store may have spelled it.
QString Identificador(const QString& nome);

// Every `$n` of `sql` outside quotes, comments and dollar-quoted bodies moved up by `deslocamento`.
QString RenumeraValores(const QString& sql, int deslocamento);

} // namespace dados
