/*
 * Checks the start and exit steps of the program's units: their fixed order, and that UnitBemaMFD
 * alone has an exit step. The second test runs the steps by hand with a test printer library
 * placed in the program's folder, and looks after each one at DLLBemaMFD and at whether the
 * library is loaded. The third lets a UnidadesIniciadas object do the same work, loading when it
 * is created and releasing when it is destroyed.
 */
#include "app/core/execucao/Unidades.h"
#include "business/InvRegistry.h"
#include "business/UnitBemaMFD.h"
#include "business/arquivocf.h"
#include "tests/business/PastaBema.h"
#include "tests/support/Apoio.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

using execucao::Unidade;
using execucao::UnidadesDoPrograma;
using execucao::UnidadesIniciadas;

using namespace Qt::StringLiterals;

namespace {

TEST(Unidades, OrdemDeInicioESoOBindingTemPassoDeSaida)
{
    QStringList nomes;
    QStringList comSaida;
    for (const Unidade& u : UnidadesDoPrograma()) {
        nomes << QString::fromLatin1(u.nome);
        EXPECT_NE(u.inicializa, nullptr) << u.nome;
        if (u.finaliza)
            comSaida << QString::fromLatin1(u.nome);
    }
    EXPECT_EQ(
        nomes,
        (QStringList{u"EndSer"_s, u"Iteest"_s, u"Itetabpr"_s, u"merfoto"_s, u"orvexexecsql"_s, u"arquivocf"_s, u"UnitBemaMFD"_s,
                     u"PerPon"_s, u"Ocorrencia"_s, u"PonOco"_s, u"LisPro"_s, u"secmer"_s, u"padmer"_s, u"tamanho"_s, u"subsecmer"_s}));
    EXPECT_EQ(comSaida, QStringList{u"UnitBemaMFD"_s});
}

// Step by step: the web-service types are registered before the binding exists, and the library is loaded by the
// binding's own step, released by its exit step.
TEST(Unidades, PassosRegistramCarregamELiberamNaOrdem)
{
    PastaBema pasta;
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    const auto& unidades = UnidadesDoPrograma();
    bool bindingCriado = false;
    for (const Unidade& u : unidades) {
        const bool eOBinding = qstrcmp(u.nome, "UnitBemaMFD") == 0;
        if (eOBinding) {
            EXPECT_NE(InvRegistry().Interface<ArquivoCFSoap12>(), nullptr) << "types registered before the binding";
            EXPECT_FALSE(PastaBema::carregada(geral));
        }
        u.inicializa();
        // Turns true at the binding's own step and stays so: the checks below expect nothing
        // loaded before it and the library loaded from it on.
        bindingCriado = bindingCriado || eOBinding;
        EXPECT_EQ(DLLBemaMFD != nullptr, bindingCriado) << "after " << u.nome;
        EXPECT_EQ(PastaBema::carregada(geral), bindingCriado) << "after " << u.nome;
    }
    // Exit steps run in the reverse of the start order, skipping units that have none.
    for (auto it = unidades.rbegin(); it != unidades.rend(); ++it)
        if (it->finaliza)
            it->finaliza();
    EXPECT_EQ(DLLBemaMFD, nullptr);
    EXPECT_FALSE(PastaBema::carregada(geral));
    EXPECT_EQ(pasta.diario(), (QStringList{u"carregou 1"_s, u"liberou 1"_s}));
}

TEST(Unidades, ObjetoDeInicioCarregaNaCriacaoELiberaNaDestruicao)
{
    PastaBema pasta;
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    {
        // Must be a named object: an unnamed temporary would be destroyed at once and release the
        // library.
        const UnidadesIniciadas iniciadas;
        ASSERT_NE(DLLBemaMFD, nullptr);
        EXPECT_TRUE(PastaBema::carregada(geral));
        // 102 is variant 1 times 100 plus 2 for this entry point, so the call reached the library
        // installed above.
        EXPECT_EQ(DLLBemaMFD->BemaGeraTxtPorCOO(u"a"_s, u"b"_s, 1, 2, 3), 102);
    }
    EXPECT_EQ(DLLBemaMFD, nullptr);
    EXPECT_FALSE(PastaBema::carregada(geral));
}

} // namespace
