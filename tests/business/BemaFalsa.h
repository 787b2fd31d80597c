#pragma once

// What the stand-in printer library records of the calls it receives; shared by the library and the tests.
struct RegistroBema {
    static constexpr int Textos = 21;
    static constexpr int TamanhoTexto = 64;

    int chamadasTipoE;
    int chamadasTxt;
    // Of the last call of either entry point: which texts came as null, and the others' characters.
    bool nulo[Textos];
    char16_t textos[Textos][TamanhoTexto];
    int inteiros[3];
};

// Answers of the entry points: the variant times 100 plus 1 ("BemaGeraRegistrosTipoE") or 2 ("BemaGeraTxtPorCOO").
enum VarianteBema { BemaGeral = 1, BemaMP2100 = 2, BemaSemTxt = 3 };
