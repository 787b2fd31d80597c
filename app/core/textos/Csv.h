#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace textos {

// One CSV field, quoted where it must be.
QString CampoCsv(const QString& campo);
// A whole CSV file from its records (header first), as every report of the tool is written.
QByteArray ArquivoCsv(const QList<QStringList>& registros);

} // namespace textos
