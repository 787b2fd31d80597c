#include "app/core/textos/Csv.h"

namespace textos {

QString CampoCsv(const QString& campo)
{
    if (!campo.contains(u';') && !campo.contains(u'"') && !campo.contains(u'\n') && !campo.contains(u'\r'))
        return campo;
    QString dentro = campo;
    dentro.replace(u'"', QStringLiteral("\"\""));
    return u'"' + dentro + u'"';
}

QByteArray ArquivoCsv(const QList<QStringList>& registros)
{
    QStringList linhas;
    for (const QStringList& r : registros) {
        QStringList campos;
        for (const QString& campo : r)
            campos << CampoCsv(campo);
        linhas << campos.join(u';');
    }
    // The BOM is what makes a spreadsheet program in Brazil read the file as UTF-8 instead of Windows-1252; ';'
    // because ',' is the decimal separator there. Lines end in CRLF, as RFC 4180 has them.
    return QByteArray("\xEF\xBB\xBF") + linhas.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

} // namespace textos
