#include "app/gui/Traducao.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstalaTraducoesQt()
{
    static QTranslator* tradutor = nullptr;
    if (tradutor)
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    const QString pasta = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The tool's own texts are Portuguese: where the user's language has no Qt translation (a machine left in C),
    // Brazilian Portuguese keeps English buttons out of its windows.
    const bool carregou = t->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), pasta)
        || t->load(QStringLiteral("qtbase_pt_BR"), pasta);
    if (!carregou || !QCoreApplication::installTranslator(t)) {
        delete t;
        return false;
    }
    tradutor = t;
    return true;
}
