#pragma once

#include "app/core/dados/Dados.h"

#include <QString>

#include <memory>

// A connection of the tool's own data layer to database `banco` on the test server at `servidor`, as `usuario` (or as
// the environment says).
inline std::unique_ptr<dados::ConexaoPg> ConectaTeste(const QString& servidor, const QString& banco, const QString& usuario = {})
{
    QList<QPair<QByteArray, QByteArray>> parametros
        = {{"host", servidor.toUtf8()}, {"port", "5432"}, {"dbname", banco.toUtf8()}, {"client_encoding", "UTF8"}};
    if (!usuario.isEmpty())
        parametros.append({"user", usuario.toUtf8()});
    return std::make_unique<dados::ConexaoPg>(parametros);
}

// Runs a script that creates the store's tables unqualified on a connection of the tool, whose search_path puts
// pg_catalog first (where nothing may be created): in the connection's store schema, which stays pinned after.
inline void CriaNaLoja(dados::ConexaoPg& c, const QString& script)
{
    const QString esquema = c.esquema().isEmpty() ? QStringLiteral("public") : c.esquema();
    c.executa(QStringLiteral("select set_config('search_path', quote_ident($1), false)"), {esquema});
    c.executaScript(script);
    c.executa(QStringLiteral("select set_config('search_path', 'pg_catalog, ' || quote_ident($1) || ', pg_temp', false)"), {esquema});
}
