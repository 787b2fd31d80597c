#pragma once

#include <QLibrary>
#include <QString>

#include <memory>

#if defined(_WIN32)
#define BEMA_STDCALL __stdcall
#else
#define BEMA_STDCALL
#endif

// The printer vendor's two entry points. Texts travel as UTF-16 ended by a zero character, or null when empty.
using TBemaGeraRegistrosTipoE
    = qint32(BEMA_STDCALL*)(const char16_t* MemFileName, const char16_t* ReportFileName, const char16_t* DataInicial,
                            const char16_t* DataFinal, const char16_t* RazaoSocial, const char16_t* Endereco, const char16_t* Modelo,
                            const char16_t* Cmd, const char16_t* CRZ, const char16_t* CRO, const char16_t* COO, const char16_t* GNF,
                            const char16_t* CCF, const char16_t* CVC, const char16_t* CBP, const char16_t* GRG, const char16_t* CMV,
                            const char16_t* CFD, const char16_t* GT, const char16_t* NECF, const char16_t* BP);
using TBemaGeraTxtPorCOO
    = qint32(BEMA_STDCALL*)(const char16_t* MfdFileName, const char16_t* TxtFileName, qint32 Usuario, qint32 COOInicial, qint32 COOFinal);

// Binding to Bematech's memory-module library: "BemaMFD.dll", or "BemaMFD2.dll" for the MP2100. The library is
// looked for in the program's folder, then along the system's library path, never in the current folder.
// Nothing here raises: a missing library or entry point makes a call answer -1.
class TDLLBemaMFD {
public:
    TDLLBemaMFD();
    ~TDLLBemaMFD();
    TDLLBemaMFD(const TDLLBemaMFD&) = delete;
    TDLLBemaMFD& operator=(const TDLLBemaMFD&) = delete;

    qint32 BemaGeraRegistrosTipoE(const QString& MemFileName, const QString& ReportFileName, const QString& DataInicial,
                                  const QString& DataFinal, const QString& RazaoSocial, const QString& Endereco, const QString& Modelo,
                                  const QString& Cmd, const QString& CRZ, const QString& CRO, const QString& COO, const QString& GNF,
                                  const QString& CCF, const QString& CVC, const QString& CBP, const QString& GRG, const QString& CMV,
                                  const QString& CFD, const QString& GT, const QString& NECF, const QString& BP);
    qint32 BemaGeraTxtPorCOO(const QString& MfdFileName, const QString& TxtFileName, qint32 Usuario, qint32 COOInicial, qint32 COOFinal);

    // How many entry-point look-ups this instance has made: an address, once found, is kept until release.
    int BuscasDeEntrada() const { return buscasDeEntrada; }

private:
    void OpenDLL(const QString& FileName);
    void CloseDLL();
    bool CheckDLL();
    QFunctionPointer BuscaEntrada(const char* nome);

    bool DLLLoaded = false;
    bool MP2100Loaded = false;
    QLibrary hDLL;
    TBemaGeraRegistrosTipoE GeraRegistrosTipoE = nullptr;
    TBemaGeraTxtPorCOO GeraTxtPorCOO = nullptr;

public:
    // The caller's choice of file, followed at the next library call: true for "BemaMFD2.dll".
    bool MP2100 = false;

private:
    int buscasDeEntrada = 0;
};

// The module's one instance, from its start-up step to its exit step.
extern std::unique_ptr<TDLLBemaMFD> DLLBemaMFD;

void UnitBemaMFD_inicializa();
void UnitBemaMFD_finaliza();
