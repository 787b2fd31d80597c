// Stand-in for the printer vendor's library, built once per variant: it records what it is given, and notes its
// own loading and release in the file named by BEMA_TESTE_DIARIO, when set.
#include "tests/business/BemaFalsa.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define BEMA_STDCALL __stdcall
#define BEMA_VISIVEL __declspec(dllexport)
#else
#define BEMA_STDCALL
#define BEMA_VISIVEL __attribute__((visibility("default")))
#endif
#define BEMA_EXPORTA extern "C" BEMA_VISIVEL

extern "C" {
// C linkage keeps the variable's plain name in the export table, so it can be looked up like a
// function. It is zeroed with the library's data at load, so its counters restart from 0 after a
// full release and reload.
BEMA_VISIVEL RegistroBema bema_registro = {};
}

namespace {

void anota(const char* evento)
{
    const char* diario = std::getenv("BEMA_TESTE_DIARIO");
    if (!diario || !*diario)
        return;
    // Append mode lets the events of several loads and variants build up in one file, in the order
    // they happen. A file that cannot be opened loses the note without disturbing the load.
    if (std::FILE* f = std::fopen(diario, "a")) {
        std::fprintf(f, "%s %d\n", evento, BEMA_VARIANTE);
        std::fclose(f);
    }
}

__attribute__((constructor)) void aoCarregar() { anota("carregou"); }

__attribute__((destructor)) void aoLiberar() { anota("liberou"); }

// The index must lie within 0 to Textos - 1, as nothing checks it here. A null sets nulo and
// leaves an empty text, so null and empty stay distinguishable. A long text is cut to TamanhoTexto
// - 1 units to leave room for the terminator.
void guarda(int i, const char16_t* texto)
{
    bema_registro.nulo[i] = texto == nullptr;
    int n = 0;
    for (; texto && texto[n] && n < RegistroBema::TamanhoTexto - 1; ++n)
        bema_registro.textos[i][n] = texto[n];
    bema_registro.textos[i][n] = 0;
}

} // namespace

BEMA_EXPORTA int BEMA_STDCALL BemaGeraRegistrosTipoE(const char16_t* a0, const char16_t* a1, const char16_t* a2, const char16_t* a3,
                                                     const char16_t* a4, const char16_t* a5, const char16_t* a6, const char16_t* a7,
                                                     const char16_t* a8, const char16_t* a9, const char16_t* a10, const char16_t* a11,
                                                     const char16_t* a12, const char16_t* a13, const char16_t* a14, const char16_t* a15,
                                                     const char16_t* a16, const char16_t* a17, const char16_t* a18, const char16_t* a19,
                                                     const char16_t* a20)
{
    const char16_t* textos[RegistroBema::Textos]
        = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20};
    for (int i = 0; i < RegistroBema::Textos; ++i)
        guarda(i, textos[i]);
    ++bema_registro.chamadasTipoE;
    // The answer names both library and entry: variant 1 gives 101 here and variant 3 gives 301,
    // while BemaGeraTxtPorCOO ends in 2, as in 202.
    return BEMA_VARIANTE * 100 + 1;
}

#if BEMA_VARIANTE != 3
// Variant 3 is built without this entry, so looking it up there fails. It shares text slots 0 and
// 1 with the other entry and overwrites them.
BEMA_EXPORTA int BEMA_STDCALL BemaGeraTxtPorCOO(const char16_t* mfd, const char16_t* txt, int usuario, int cooInicial, int cooFinal)
{
    guarda(0, mfd);
    guarda(1, txt);
    bema_registro.inteiros[0] = usuario;
    bema_registro.inteiros[1] = cooInicial;
    bema_registro.inteiros[2] = cooFinal;
    ++bema_registro.chamadasTxt;
    return BEMA_VARIANTE * 100 + 2;
}
#endif
