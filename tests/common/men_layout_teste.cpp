#include "tests/common/men_apoio.h"

#include "common/Men.h"
#include "common/MenBotao.h"
#include "common/MenRotulo.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

QRect tela() { return QGuiApplication::primaryScreen()->geometry(); }

// What the open window looks like, read at its first paint.
struct Figuras {
    QRect cliente;
    QRect externo;
    QRect titulo;
    QRect texto;
    bool quebra = false;
    QRect ok;
    QRect sim;
    QRect nao;
    bool okVisivel = false;
    bool simVisivel = false;
    bool naoVisivel = false;
};

Figuras figurasDe(const TfMen& j)
{
    return {j.geometry(),      j.frameGeometry(), j.Label3->geometry(), j.Label1->geometry(), j.Label1->wordWrap(), j.ok->geometry(),
            j.sim->geometry(), j.nao->geometry(), j.ok->isVisible(),    j.sim->isVisible(),   j.nao->isVisible()};
}

// Natural (unwrapped) size of a text in the text label's font, measured by a label of its own.
QSize tamanhoNatural(const QFont& fonte, const QString& texto)
{
    RotuloMen r;
    r.setFont(fonte);
    r.setText(texto);
    r.ajustaAoTexto();
    return r.size();
}

QString repete(const QString& s, int vezes)
{
    QString out;
    for (int i = 0; i < vezes; ++i)
        out += s;
    return out;
}

struct CasoLayout {
    const char* nome;
    QString titulo;
    QString texto;
    bool alarga; // the title widens the window
    bool quebra; // the text wraps
    bool cresce; // the text does not fit above the buttons: the window grows
    bool esquerdaNegativa;
    bool topoNegativo;
};

void PrintTo(const CasoLayout& c, std::ostream* os) { *os << c.nome; }

class LayoutDaMensagem : public ::testing::TestWithParam<CasoLayout> {};

TEST_P(LayoutDaMensagem, SegueOsPassosNaOrdem)
{
    const CasoLayout& caso = GetParam();
    Figuras f;
    QFont fonteTexto;
    const quint16 r = comJanela(caso.titulo, caso.texto, 2, 3, [&](TfMen& j) {
        f = figurasDe(j);
        fonteTexto = j.Label1->font();
        j.sim->click();
    });
    EXPECT_EQ(r, 1);

    const int molduraH = f.externo.width() - f.cliente.width();
    const int molduraV = f.externo.height() - f.cliente.height();

    // Title: widens the client to its right edge + 20 when it comes within 20 pixels of the outer right edge.
    EXPECT_EQ(f.titulo.left(), 70);
    EXPECT_EQ(f.titulo.right() + 1 > 380 - 20, caso.alarga);
    if (caso.alarga) {
        EXPECT_EQ(f.cliente.width(), f.titulo.right() + 1 + 20);
    } else {
        EXPECT_EQ(f.externo.width(), 380);
    }

    // Text: wrapped at outer width - 72 - 20 when its natural width does not fit.
    const QSize natural = tamanhoNatural(fonteTexto, caso.texto.split(QLatin1Char('|')).join(QStringLiteral("\r\n")));
    EXPECT_EQ(f.texto.left(), 72);
    EXPECT_EQ(f.quebra, caso.quebra);
    EXPECT_EQ(72 + natural.width() > f.externo.width() - 20, caso.quebra);
    if (caso.quebra) {
        EXPECT_EQ(f.texto.width(), f.externo.width() - 72 - 20);
        EXPECT_GT(f.texto.height(), natural.height());
    } else {
        EXPECT_EQ(f.texto.size(), natural);
    }

    // Height: grows to hold the text above the button row, else the text is centred above the designed button top.
    const int clienteDesenhado = 195 - molduraV;
    EXPECT_EQ(clienteDesenhado - 26 - 10 < 69 + f.texto.height(), caso.cresce);
    if (caso.cresce) {
        EXPECT_EQ(f.texto.top(), 69);
        EXPECT_EQ(f.cliente.height(), 69 + f.texto.height() + 26 + 20);
        EXPECT_EQ(f.texto.bottom() + 1 + 10, f.sim.top());
    } else {
        EXPECT_EQ(f.externo.height(), 195);
        EXPECT_EQ(f.texto.top(), (161 - f.texto.height()) / 2);
    }
    EXPECT_EQ(f.titulo.top(), qMax(5, f.texto.top() - 35));

    // Centred on the primary screen by its outer size, negative when larger than the screen.
    int esquerda = tela().left() + (tela().width() - f.externo.width()) / 2;
    int topo = tela().top() + (tela().height() - f.externo.height()) / 2;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // That platform pushes a frame that starts off the screen back by the frame's own width.
        esquerda += esquerda < 0 ? molduraH / 2 : 0;
        topo += topo < 0 ? molduraH / 2 : 0;
    }
    EXPECT_EQ(f.externo.left(), esquerda);
    EXPECT_EQ(f.externo.top(), topo);
    EXPECT_EQ(f.externo.left() < 0, caso.esquerdaNegativa);
    EXPECT_EQ(f.externo.top() < 0, caso.topoNegativo);

    // The Sim/Não pair, centred with 20 pixels between, 10 pixels above the bottom edge.
    EXPECT_TRUE(f.simVisivel && f.naoVisivel);
    EXPECT_FALSE(f.okVisivel);
    EXPECT_EQ(f.sim.left(), (f.cliente.width() - 91 - 91 - 20) / 2);
    EXPECT_EQ(f.nao.left(), f.sim.left() + 91 + 20);
    EXPECT_EQ(f.sim.top(), f.cliente.height() - 26 - 10);
    EXPECT_EQ(f.nao.top(), f.sim.top());
}

const QString palavras = repete(QStringLiteral("mercadoria duplicada "), 30);

INSTANTIATE_TEST_SUITE_P(
    Casos, LayoutDaMensagem,
    ::testing::Values(
        CasoLayout{"curto", QStringLiteral("pronto"), QStringLiteral("favor conferir o estoque"), false, false, false, false, false},
        CasoLayout{"tituloLargo", QStringLiteral("Excluindo informações de todas as mercadorias"), QStringLiteral("continuar?"), true,
                   false, false, false, false},
        CasoLayout{"quatroLinhas", QStringLiteral("t"), QStringLiteral("um|dois|três|quatro"), false, false, false, false, false},
        CasoLayout{"seisLinhasTituloNoTopo", QStringLiteral("t"), QStringLiteral("1|2|3|4|5|6"), false, false, false, false, false},
        CasoLayout{"linhasDemais", QStringLiteral("t"), QStringLiteral("1|2|3|4|5|6|7|8"), false, false, true, false, false},
        CasoLayout{"textoLongoQuebra", QStringLiteral("Excluindo informações"), palavras, false, true, true, false, false},
        CasoLayout{"tituloLargoETextoLongo", repete(QStringLiteral("Título "), 12), palavras, true, true, true, false, false},
        CasoLayout{"textoEnorme", QStringLiteral("t"), repete(palavras, 20), false, true, true, false, true},
        CasoLayout{"tituloEnorme", repete(QStringLiteral("Título comprido "), 40), QStringLiteral("x"), true, false, false, true, false}),
    [](const ::testing::TestParamInfo<CasoLayout>& i) { return std::string(i.param.nome); });

// A title one character at a time past the widening threshold: below it the window keeps its designed outer width.
TEST(LayoutDaMensagem, TituloAlargaSoAPartirDoLimite)
{
    bool viuAlargar = false;
    bool viuNaoAlargar = false;
    for (int n = 10; n <= 30; ++n) {
        Mensagem(QString(n, QLatin1Char('W')), QStringLiteral("x"), 0, 0);
        TfMen* j = fMen;
        ASSERT_NE(j, nullptr);
        const int direita = j->Label3->x() + j->Label3->width();
        if (direita > 360) {
            viuAlargar = true;
            EXPECT_EQ(j->width(), direita + 20) << n;
        } else {
            viuNaoAlargar = true;
            EXPECT_EQ(j->frameGeometry().width(), 380) << n;
        }
        delete j;
    }
    EXPECT_TRUE(viuAlargar && viuNaoAlargar);
}

TEST(LayoutDaMensagem, UmaLinhaFicaCentradaSobreOsBotoes)
{
    Mensagem(QStringLiteral("pronto"), QStringLiteral("favor conferir"), 4, 0);
    TfMen* j = fMen;
    ASSERT_NE(j, nullptr);
    const int altura = QFontMetrics(j->Label1->font()).height();
    EXPECT_EQ(j->Label1->height(), altura);
    EXPECT_EQ(j->Label1->y(), (161 - altura) / 2);
    EXPECT_EQ(j->Label3->y(), (161 - altura) / 2 - 35);
    delete j;
}

TEST(LayoutDaMensagem, OkCentradoNaFileiraDeBaixo)
{
    Figuras f;
    EXPECT_EQ(comJanela(QStringLiteral("pronto"), QStringLiteral("texto"), 4, 1,
                        [&](TfMen& j) {
                            f = figurasDe(j);
                            j.ok->click();
                        }),
              1);
    EXPECT_TRUE(f.okVisivel);
    EXPECT_FALSE(f.simVisivel || f.naoVisivel);
    EXPECT_EQ(f.ok.left(), (f.cliente.width() - 91) / 2);
    EXPECT_EQ(f.ok.top(), f.cliente.height() - 26 - 10);
    EXPECT_EQ(f.ok.size(), QSize(91, 26));
}

TEST(LayoutDaMensagem, MolduraDeDialogoComTituloMensagem)
{
    Mensagem(QStringLiteral("Outro título"), QStringLiteral("x"), 1, 0);
    TfMen* j = fMen;
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->windowTitle(), QStringLiteral("Mensagem"));
    EXPECT_FALSE(j->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(j->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(j->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(j->minimumSize(), j->maximumSize()); // no sizing border
    EXPECT_EQ(j->frameGeometry().size(), QSize(380, 195));
    delete j;
}

// Only the picture of the code shows, from the first paint on; codes outside 1 to 4 show none.
TEST(LayoutDaMensagem, ImagemDoCodigo)
{
    const char* nomes[] = {"para", "pergunta", "exclama", "informa"};
    for (quint16 codigo : {0, 1, 2, 3, 4, 5}) {
        Mensagem(QStringLiteral("t"), QStringLiteral("x"), codigo, 0);
        TfMen* j = fMen;
        ASSERT_NE(j, nullptr);
        for (int i = 0; i < 4; ++i) {
            auto* figura = j->findChild<QLabel*>(QLatin1String(nomes[i]));
            ASSERT_NE(figura, nullptr);
            EXPECT_EQ(figura->isVisible(), codigo == i + 1) << codigo << " " << nomes[i];
            EXPECT_EQ(figura->size(), QSize(35, 35));
        }
        EXPECT_EQ(j->Label1->x(), 72);
        delete j;
    }
}

// The test main installs the substitutions as the program does at its start.
TEST(Fontes, FontesDoProjetoViramLiberationSans)
{
    for (const char* familia : {"MS Sans Serif", "Arial", "System"})
        EXPECT_EQ(QFontInfo(QFont(QLatin1String(familia))).family(), QStringLiteral("Liberation Sans")) << familia;
}

} // namespace
