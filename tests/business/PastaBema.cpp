/*
 * Puts the fake printer libraries into the program's folder for one test and takes them out
 * afterwards. Construction takes a lock file, clears leftovers and names a diary file through the
 * environment; instala() remembers each copy so that the destructor can delete it. The static
 * queries look at libraries already loaded in this process.
 */
#include "tests/business/PastaBema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <stdexcept>

namespace {

// Two variants share one file name, so each is kept in its own subfolder.
QString origem(VarianteBema variante)
{
    const QString raiz = QStringLiteral(BEMA_VARIANTES_DIR);
    switch (variante) {
    case BemaGeral:
        return raiz + QStringLiteral("/geral/") + nomeGeral();
    case BemaMP2100:
        return raiz + QStringLiteral("/mp2100/") + nomeMP2100();
    case BemaSemTxt:
        return raiz + QStringLiteral("/semtxt/") + nomeGeral();
    }
    return {};
}

} // namespace

QString nomeGeral() { return QStringLiteral("libBemaMFD.so"); }

QString nomeMP2100() { return QStringLiteral("libBemaMFD2.so"); }

PastaBema::PastaBema() : pasta_(QCoreApplication::applicationDirPath())
{
    // A child run started by a test that already holds the folder must not wait for it.
    if (qEnvironmentVariableIsEmpty("BEMA_TESTE_FILHO")) {
        trava_ = std::make_unique<QLockFile>(QDir(pasta_).filePath(QStringLiteral(".bema-teste.lock")));
        // Zero turns off expiry by age, so a test that runs long does not lose the lock to another
        // one waiting.
        trava_->setStaleLockTime(0);
        if (!trava_->lock())
            throw std::runtime_error("could not lock the program folder");
    }
    limpa();
    qputenv("BEMA_TESTE_DIARIO", QFile::encodeName(temporaria_.filePath(QStringLiteral("diario.txt"))));
}

// The members go after this body, so the lock is released once the copies are already deleted.
PastaBema::~PastaBema()
{
    for (const QString& arquivo : std::as_const(instalados_))
        QFile::remove(arquivo);
    qunsetenv("BEMA_TESTE_DIARIO");
}

void PastaBema::limpa()
{
    for (const QString& nome : {nomeGeral(), nomeMP2100()})
        QFile::remove(caminho(nome));
}

QString PastaBema::instala(VarianteBema variante, const QString& arquivo, const QString& pasta)
{
    const QString destino = QDir(pasta.isEmpty() ? pasta_ : pasta).filePath(arquivo);
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(destino);
    if (!QFile::copy(origem(variante), destino))
        throw std::runtime_error("could not copy the stand-in library");
    instalados_ << destino;
    return destino;
}

void PastaBema::remove(const QString& arquivo) { QFile::remove(caminho(arquivo)); }

QString PastaBema::caminho(const QString& arquivo) const { return QDir(pasta_).filePath(arquivo); }

QStringList PastaBema::diario() const
{
    QFile f(temporaria_.filePath(QStringLiteral("diario.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool PastaBema::carregada(const QString& caminho)
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but still adds a
    // reference, which dlclose returns.
    void* h = dlopen(QFile::encodeName(caminho).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

std::optional<RegistroBema> PastaBema::registro(const QString& caminho)
{
    void* h = dlopen(QFile::encodeName(caminho).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return std::nullopt;
    std::optional<RegistroBema> r;
    // Copied by value before dlclose, as the record lives in the library's memory.
    if (const auto* p = static_cast<const RegistroBema*>(dlsym(h, "bema_registro")))
        r = *p;
    dlclose(h);
    return r;
}
