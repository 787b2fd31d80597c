#pragma once

#include "app/core/Dados.h"

#include <QString>

#include <memory>

// A connection of the tool's own data layer to database `banco` on the test server at `servidor`.
inline std::unique_ptr<dados::ConexaoPg> ConectaTeste(const QString& servidor, const QString& banco)
{
    return std::make_unique<dados::ConexaoPg>(QList<QPair<QByteArray, QByteArray>>{
        {"host", servidor.toUtf8()}, {"port", "5432"}, {"dbname", banco.toUtf8()}, {"client_encoding", "UTF8"}});
}
