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
