/*
 * Adds one substitute for three families to Qt's application-wide font table, which fonts created
 * afterwards consult.
 */
#include "common/Fontes.h"

#include <QFont>
#include <QStringList>

void InstalaSubstituicoesDeFontes()
{
    const QString liberation = QStringLiteral("Liberation Sans");
    for (const QString& familia : {QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"), QStringLiteral("System")})
        QFont::insertSubstitution(familia, liberation);
}
