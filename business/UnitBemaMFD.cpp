/*
 * Loads one of two shared libraries and forwards calls to functions looked up in it by name. Each
 * call first runs CheckDLL, which swaps the library when MP2100 has changed, then finds the entry
 * point on first use and keeps it until the library is closed. The start-up function must run
 * before the global object is used, and the closing one destroys it.
 */
#include "business/UnitBemaMFD.h"

#include "business/ShowMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

std::unique_ptr<TDLLBemaMFD> DLLBemaMFD;

namespace {

const QString ArquivoGeral = QStringLiteral("BemaMFD.dll");
const QString ArquivoMP2100 = QStringLiteral("BemaMFD2.dll");

// "BemaMFD.dll" as this platform names a shared library.
QString NomeNativo(const QString& arquivo)
{
#if defined(Q_OS_WIN)
    return arquivo;
#else
    QString base = arquivo;
    // Drops the four characters of ".dll", so "BemaMFD.dll" becomes "libBemaMFD.so" or
    // "libBemaMFD.dylib"; the name passed in must end in such an extension.
    base.chop(4);
#if defined(Q_OS_MACOS)
    return QStringLiteral("lib") + base + QStringLiteral(".dylib");
#else
    return QStringLiteral("lib") + base + QStringLiteral(".so");
#endif
#endif
}

// Start-up runs before the application object may exist, when applicationDirPath() cannot answer yet.
QString PastaDoPrograma()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#if defined(Q_OS_LINUX)
    // Resolves the link to the running executable and gives its folder, without the file name.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#else
    // An empty folder makes OpenDLL skip the program folder and go straight to the system search.
    return {};
#endif
}

// A bare name makes the loader search only the system's library path, which never includes the current folder,
// unless that path has an empty or relative entry; a copy reachable through such an entry is refused.
bool BuscaDoSistemaPassaPelaPastaAtual(const QString& nome)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(nome);
    return false;
#else
    const QString caminho = qEnvironmentVariable("LD_LIBRARY_PATH");
    if (caminho.isEmpty())
        return false;
    // Empty parts are kept on purpose, since they mean the current folder: "/opt/lib::libs" gives
    // "/opt/lib", "" and "libs", and the last two count as relative.
    const QStringList pastas = caminho.split(QRegularExpression(QStringLiteral("[:;]")));
    for (const QString& pasta : pastas)
        if (QDir::isRelativePath(pasta) && QFileInfo::exists(QDir(pasta).filePath(nome)))
            return true;
    return false;
#endif
}

// Empty text is passed as null. Otherwise the pointer borrows the string's own buffer, so the
// string must stay alive and unchanged while it is used.
const char16_t* Texto(const QString& texto) { return texto.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(texto.utf16()); }

} // namespace

TDLLBemaMFD::TDLLBemaMFD()
{
    // The general library matches both flags being false, so the first CheckDLL does not load it
    // again.
    OpenDLL(ArquivoGeral);
    MP2100Loaded = false;
    MP2100 = false;
}

TDLLBemaMFD::~TDLLBemaMFD() { CloseDLL(); }

void TDLLBemaMFD::OpenDLL(const QString& FileName)
{
    const QString nome = NomeNativo(FileName);
    const QString pasta = PastaDoPrograma();
    bool carregou = false;
    if (!pasta.isEmpty()) {
        // A full path makes the loader take this very file instead of searching for the name.
        const QString naPasta = QDir(pasta).absoluteFilePath(nome);
        if (QFileInfo::exists(naPasta)) {
            hDLL.setFileName(naPasta);
            carregou = hDLL.load();
        }
    }
    // Reached when the program folder is unknown, has no copy, or has one that failed to load.
    if (!carregou && !BuscaDoSistemaPassaPelaPastaAtual(nome)) {
        hDLL.setFileName(nome);
        carregou = hDLL.load();
    }
    DLLLoaded = carregou;
}

void TDLLBemaMFD::CloseDLL()
{
    if (!DLLLoaded)
        return;
    // These point into the library's code, so they are cleared before it is unloaded; the next
    // call looks them up again in whichever library is then open.
    GeraRegistrosTipoE = nullptr;
    GeraTxtPorCOO = nullptr;
    // A failed unload is only reported; the object still counts as closed, so another library can
    // be opened.
    if (!hDLL.unload())
        ShowMessage(hDLL.errorString());
    DLLLoaded = false;
}

bool TDLLBemaMFD::CheckDLL()
{
    // The flag follows the choice even when the load fails, so a missing file is not looked for at every call.
    if (MP2100 && !MP2100Loaded) {
        // Both libraries share the one hDLL handle, so the old one is closed before the handle
        // gets a new file name.
        CloseDLL();
        OpenDLL(ArquivoMP2100);
        MP2100Loaded = true;
    } else if (!MP2100 && MP2100Loaded) {
        CloseDLL();
        OpenDLL(ArquivoGeral);
        MP2100Loaded = false;
    }
    return DLLLoaded;
}

QFunctionPointer TDLLBemaMFD::BuscaEntrada(const char* nome)
{
    // Counts failed look-ups too. A missing function stays null in the caller, so it is searched
    // for and counted again on its next call.
    ++buscasDeEntrada;
    return hDLL.resolve(nome);
}

qint32 TDLLBemaMFD::BemaGeraRegistrosTipoE(const QString& MemFileName, const QString& ReportFileName, const QString& DataInicial,
                                           const QString& DataFinal, const QString& RazaoSocial, const QString& Endereco,
                                           const QString& Modelo, const QString& Cmd, const QString& CRZ, const QString& CRO,
                                           const QString& COO, const QString& GNF, const QString& CCF, const QString& CVC,
                                           const QString& CBP, const QString& GRG, const QString& CMV, const QString& CFD,
                                           const QString& GT, const QString& NECF, const QString& BP)
{
    // Here -1 means the library was not reached: it did not load or lacks the function. Any other
    // result is the library's own, passed on unchanged.
    if (!CheckDLL())
        return -1;
    if (!GeraRegistrosTipoE)
        GeraRegistrosTipoE = reinterpret_cast<TBemaGeraRegistrosTipoE>(BuscaEntrada("BemaGeraRegistrosTipoE"));
    if (!GeraRegistrosTipoE)
        return -1;
    return GeraRegistrosTipoE(Texto(MemFileName), Texto(ReportFileName), Texto(DataInicial), Texto(DataFinal), Texto(RazaoSocial),
                              Texto(Endereco), Texto(Modelo), Texto(Cmd), Texto(CRZ), Texto(CRO), Texto(COO), Texto(GNF), Texto(CCF),
                              Texto(CVC), Texto(CBP), Texto(GRG), Texto(CMV), Texto(CFD), Texto(GT), Texto(NECF), Texto(BP));
}

qint32 TDLLBemaMFD::BemaGeraTxtPorCOO(const QString& MfdFileName, const QString& TxtFileName, qint32 Usuario, qint32 COOInicial,
                                      qint32 COOFinal)
{
    // Must come before the pointer test, because a library swap clears the cached pointer.
    if (!CheckDLL())
        return -1;
    if (!GeraTxtPorCOO)
        GeraTxtPorCOO = reinterpret_cast<TBemaGeraTxtPorCOO>(BuscaEntrada("BemaGeraTxtPorCOO"));
    if (!GeraTxtPorCOO)
        return -1;
    return GeraTxtPorCOO(Texto(MfdFileName), Texto(TxtFileName), Usuario, COOInicial, COOFinal);
}

// Building the object already tries to load the general library; a failure is not reported here
// but shows as -1 from later calls.
void UnitBemaMFD_inicializa() { DLLBemaMFD = std::make_unique<TDLLBemaMFD>(); }

// Destroying the object unloads the library and leaves the global null.
void UnitBemaMFD_finaliza() { DLLBemaMFD.reset(); }
