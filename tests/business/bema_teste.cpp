/*
 * Checks when TDLLBemaMFD loads, switches and releases the printer library, with recording fakes
 * in its place. The fixture collects the messages meant for the user, and the cases install the
 * variants they need, call the binding through txt and tipoE, and compare return codes, entry
 * lookups and the diary of loads. The return code tells which library answered: 102 comes from
 * variant 1 and 202 from variant 2. A library has to be installed before the binding is created,
 * because creation already loads it.
 */
#include "business/ShowMessage.h"
#include "business/UnitBemaMFD.h"
#include "tests/business/PastaBema.h"
#include "tests/support/Apoio.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QStringList mensagens;

void GuardaMensagem(const QString& texto) { mensagens << texto; }

// Keeps a recorded null apart from an empty text by returning a null QString. Without a length,
// fromUtf16 reads up to the terminator that the fake stores after the copied units.
QString textoDe(const RegistroBema& r, int i) { return r.nulo[i] ? QString() : QString::fromUtf16(r.textos[i]); }

class BindingBema : public ::testing::Test {
protected:
    void SetUp() override
    {
        mensagens.clear();
        DefineShowMessage(GuardaMensagem);
    }

    void TearDown() override
    {
        // The hook is process-wide, so it is dropped here or later cases would go on adding to
        // mensagens.
        DefineShowMessage(nullptr);
        // Every case ends with the binding gone; a library still mapped would leak into the next case.
        EXPECT_FALSE(PastaBema::carregada(pasta.caminho(nomeGeral())));
        EXPECT_FALSE(PastaBema::carregada(pasta.caminho(nomeMP2100())));
    }

    qint32 txt(TDLLBemaMFD& b) { return b.BemaGeraTxtPorCOO(u"a.mfd"_s, u"a.txt"_s, 1, 2, 3); }

    qint32 tipoE(TDLLBemaMFD& b)
    {
        const QString t = u"x"_s;
        return b.BemaGeraRegistrosTipoE(t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t);
    }

    PastaBema pasta;
};

TEST_F(BindingBema, SemABibliotecaNaoAvisaNadaERespondeMenosUm)
{
    // Held by pointer so that the binding can be destroyed before the messages are checked, which
    // covers its destructor too.
    auto b = std::make_unique<TDLLBemaMFD>();
    EXPECT_EQ(txt(*b), -1);
    EXPECT_EQ(tipoE(*b), -1);
    EXPECT_EQ(b->BuscasDeEntrada(), 0);
    b.reset();
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();
}

TEST_F(BindingBema, CarregaNaCriacaoELiberaNaDestruicao)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    auto b = std::make_unique<TDLLBemaMFD>();
    EXPECT_TRUE(PastaBema::carregada(geral));
    EXPECT_EQ(txt(*b), 102);
    EXPECT_EQ(tipoE(*b), 101);
    b.reset();
    EXPECT_FALSE(PastaBema::carregada(geral));
    EXPECT_EQ(pasta.diario(), (QStringList{u"carregou 1"_s, u"liberou 1"_s}));
    EXPECT_TRUE(mensagens.isEmpty());
}

TEST_F(BindingBema, TrocaParaAMP2100NaChamadaSeguinteEVolta)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    const QString mp2100 = pasta.instala(BemaMP2100, nomeMP2100());
    TDLLBemaMFD b;
    EXPECT_EQ(txt(b), 102);

    b.MP2100 = true;
    EXPECT_TRUE(PastaBema::carregada(geral)) << "changing the choice alone loads nothing";
    EXPECT_FALSE(PastaBema::carregada(mp2100));

    // The address found in the general library must not survive its release.
    EXPECT_EQ(txt(b), 202);
    EXPECT_FALSE(PastaBema::carregada(geral));
    EXPECT_TRUE(PastaBema::carregada(mp2100));
    // One lookup per library so far: the switch discarded the address found in the general one, so
    // the entry was searched again in the new one.
    EXPECT_EQ(b.BuscasDeEntrada(), 2);

    b.MP2100 = false;
    EXPECT_EQ(txt(b), 102);
    EXPECT_TRUE(PastaBema::carregada(geral));
    EXPECT_FALSE(PastaBema::carregada(mp2100));
    // There is no closing "liberou 1" because b is still alive at this point; its release comes at
    // the end of the scope.
    EXPECT_EQ(pasta.diario(), (QStringList{u"carregou 1"_s, u"liberou 1"_s, u"carregou 2"_s, u"liberou 2"_s, u"carregou 1"_s}));
}

TEST_F(BindingBema, TrocaQueFalhouNaoSeRepeteEnquantoAEscolhaNaoMuda)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    TDLLBemaMFD b;
    b.MP2100 = true;
    // The switch lets go of the general library before it finds that the other is absent, so the
    // call has nothing to answer with and returns -1.
    EXPECT_EQ(txt(b), -1);
    EXPECT_FALSE(PastaBema::carregada(geral));

    // The file appears now, but the failed switch is not tried again.
    const QString mp2100 = pasta.instala(BemaMP2100, nomeMP2100());
    EXPECT_EQ(txt(b), -1);
    EXPECT_EQ(tipoE(b), -1);
    EXPECT_FALSE(PastaBema::carregada(mp2100));

    b.MP2100 = false;
    EXPECT_EQ(txt(b), 102);
    EXPECT_TRUE(PastaBema::carregada(geral));
    // Variant 2 leaves no line at all, which proves that the file installed later was not even
    // opened.
    EXPECT_EQ(pasta.diario(), (QStringList{u"carregou 1"_s, u"liberou 1"_s, u"carregou 1"_s}));
    EXPECT_TRUE(mensagens.isEmpty());
}

TEST_F(BindingBema, EntradaAusenteRespondeMenosUmEEProcuradaDeNovo)
{
    pasta.instala(BemaSemTxt, nomeGeral());
    TDLLBemaMFD b;
    EXPECT_EQ(txt(b), -1);
    EXPECT_EQ(txt(b), -1);
    // A failed lookup is not remembered: two calls made two searches. The other entry exists in
    // this variant and adds the third.
    EXPECT_EQ(b.BuscasDeEntrada(), 2);
    EXPECT_EQ(tipoE(b), 301);
    EXPECT_EQ(b.BuscasDeEntrada(), 3);
}

TEST_F(BindingBema, DuasChamadasProcuramAEntradaUmaVez)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    TDLLBemaMFD b;
    EXPECT_EQ(tipoE(b), 101);
    EXPECT_EQ(tipoE(b), 101);
    EXPECT_EQ(b.BuscasDeEntrada(), 1);
    EXPECT_EQ(txt(b), 102);
    EXPECT_EQ(txt(b), 102);
    // Found addresses are kept per entry: four calls, two to each entry, cost two lookups.
    EXPECT_EQ(b.BuscasDeEntrada(), 2);
    const auto r = PastaBema::registro(geral);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chamadasTipoE, 2);
    EXPECT_EQ(r->chamadasTxt, 2);
}

// Which of the 21 texts of a case are empty.
struct CasoTextos {
    const char* nome;
    bool (*vazio)(int i);
};

class TextosDoTipoE : public BindingBema, public ::testing::WithParamInterface<CasoTextos> {};

TEST_P(TextosDoTipoE, ChegamNaOrdemEmUtf16ComNuloNosVazios)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    std::array<QString, RegistroBema::Textos> a;
    // Each filled text carries its index, so swapped arguments would differ. The last character
    // lies outside the basic plane and takes two UTF-16 units, which checks that surrogate pairs
    // arrive whole.
    for (int i = 0; i < RegistroBema::Textos; ++i)
        if (!GetParam().vazio(i))
            a[i] = u"arg%1 ção € 𝄞"_s.arg(i);
    TDLLBemaMFD b;
    ASSERT_EQ(b.BemaGeraRegistrosTipoE(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
                                       a[16], a[17], a[18], a[19], a[20]),
              101);
    const auto r = PastaBema::registro(geral);
    ASSERT_TRUE(r);
    for (int i = 0; i < RegistroBema::Textos; ++i) {
        // The binding has to turn an empty QString into a null pointer, not into a pointer to an
        // empty text.
        EXPECT_EQ(r->nulo[i], a[i].isEmpty()) << "argument " << i;
        EXPECT_EQ(textoDe(*r, i), a[i]) << "argument " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bema, TextosDoTipoE,
                         ::testing::Values(CasoTextos{"todos", [](int) { return false; }}, CasoTextos{"nenhum", [](int) { return true; }},
                                           CasoTextos{"alternados", [](int i) { return i % 2 == 1; }}),
                         [](const ::testing::TestParamInfo<CasoTextos>& info) { return std::string(info.param.nome); });

TEST_F(BindingBema, TxtPorCOOPassaTextosEInteirosNaOrdem)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    TDLLBemaMFD b;
    // The three integers differ in sign and size, up to the largest 32-bit value, so a swapped or
    // narrowed argument shows up.
    ASSERT_EQ(b.BemaGeraTxtPorCOO(u"C:\\mfd\\memória.mfd"_s, QString(), 7, -20, 2147483647), 102);
    auto r = PastaBema::registro(geral);
    ASSERT_TRUE(r);
    EXPECT_EQ(textoDe(*r, 0), u"C:\\mfd\\memória.mfd"_s);
    EXPECT_TRUE(r->nulo[1]);
    EXPECT_EQ(r->inteiros[0], 7);
    EXPECT_EQ(r->inteiros[1], -20);
    EXPECT_EQ(r->inteiros[2], 2147483647);

    ASSERT_EQ(b.BemaGeraTxtPorCOO(QString(), u"saida.txt"_s, 0, 0, 0), 102);
    r = PastaBema::registro(geral);
    EXPECT_TRUE(r->nulo[0]);
    EXPECT_EQ(textoDe(*r, 1), u"saida.txt"_s);
}

// The current folder is never searched, not even when the library path has an empty entry, which the loader
// reads as the current folder: the case runs once here and once in a child started with such a path.
TEST_F(BindingBema, BibliotecaNaPastaAtualNaoECarregada)
{
    QTemporaryDir atual;
    const QString plantada = pasta.instala(BemaGeral, nomeGeral(), atual.path());
    const QString antes = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(atual.path()));
    {
        // The inner block destroys the binding while the current folder is still the planted one,
        // so both its loading and its release happen there.
        TDLLBemaMFD b;
        EXPECT_FALSE(PastaBema::carregada(plantada));
        EXPECT_EQ(txt(b), -1);
    }
    // The current folder belongs to the whole process, so it is put back before the later checks
    // and cases.
    QDir::setCurrent(antes);
    EXPECT_TRUE(pasta.diario().isEmpty()) << pasta.diario().join(u'|').toStdString();

    // The child runs this same case. The variable stops it here, or it would start a child of its
    // own without end.
    if (!qEnvironmentVariableIsEmpty("BEMA_TESTE_FILHO"))
        return;
    QProcess filho;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(u"BEMA_TESTE_FILHO"_s, u"1"_s);
    // The leading colon makes the empty entry: "/a" becomes ":/a", and an unset path becomes ":".
    // The loader reads the variable when a process starts, so changing it in this process would
    // have no effect.
    ambiente.insert(u"LD_LIBRARY_PATH"_s, u":"_s + ambiente.value(u"LD_LIBRARY_PATH"_s));
    filho.setProcessEnvironment(ambiente);
    filho.setProcessChannelMode(QProcess::MergedChannels);
    filho.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=BindingBema.BibliotecaNaPastaAtualNaoECarregada"_s});
    ASSERT_TRUE(filho.waitForFinished(60000));
    const QString saida = QString::fromLocal8Bit(filho.readAll());
    EXPECT_EQ(filho.exitCode(), 0) << saida.toStdString();
    // A filter that matches nothing also exits with 0, so the count proves that the child really
    // ran the case.
    EXPECT_TRUE(saida.contains(u"[  PASSED  ] 1 test"_s)) << saida.toStdString();
}

TEST_F(BindingBema, PassosDoModuloCriamEDestroemAInstancia)
{
    const QString geral = pasta.instala(BemaGeral, nomeGeral());
    UnitBemaMFD_inicializa();
    ASSERT_NE(DLLBemaMFD, nullptr);
    EXPECT_TRUE(PastaBema::carregada(geral));
    EXPECT_FALSE(DLLBemaMFD->MP2100);
    UnitBemaMFD_finaliza();
    EXPECT_EQ(DLLBemaMFD, nullptr);
    EXPECT_FALSE(PastaBema::carregada(geral));
}

} // namespace
