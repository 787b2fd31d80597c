/*
 * Tests text replacement, the painting of a label, and bitmaps whose background turns transparent.
 * The label tests paint the label and a plain QLabel with the same font, palette and size and
 * compare pixels, so the expected picture is drawn by Qt in the same run instead of being stored.
 * The bitmap test reads each image beside its transparent copy. Widgets are created here, so a
 * QApplication must exist before these tests run.
 */
#include "common/Men.h"
#include "common/MenImagens.h"
#include "common/MenRotulo.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

struct CasoTrocar {
    const char* nome;
    QString deQuem;
    QString esperado;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasoTrocar; a failure then shows the case's name.
void PrintTo(const CasoTrocar& c, std::ostream* os) { *os << c.nome; }

const QString crlf = QStringLiteral("\r\n");

QString xs(int n, char c = 'x') { return QString(n, QLatin1Char(c)); }

class TrocarBarra : public ::testing::TestWithParam<CasoTrocar> {};

TEST_P(TrocarBarra, ViraQuebraDeLinha)
{
    TfMen j;
    EXPECT_EQ(j.Trocar(QStringLiteral("|"), crlf, GetParam().deQuem), GetParam().esperado);
}

// The limit of 2500 counts from just after the first "|": "ab" is outside it, and without a "|"
// even 6000 characters stay whole. In the last case 2400 x, one "|" and 99 y make 2500, so 101 of
// the 200 y are dropped, although that "|" comes out as two characters. The names become test
// names, so they must be unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Casos, TrocarBarra,
    ::testing::Values(CasoTrocar{"semBarra", QStringLiteral("nada a trocar"), QStringLiteral("nada a trocar")},
                      CasoTrocar{"semBarraLongoFicaInteiro", xs(6000), xs(6000)},
                      CasoTrocar{"uma", QStringLiteral("a|b"), QStringLiteral("a\r\nb")},
                      CasoTrocar{"duasSeguidasLinhaVazia", QStringLiteral("a||b"), QStringLiteral("a\r\n\r\nb")},
                      CasoTrocar{"noFimLinhaVaziaNoFim", QStringLiteral("a|"), QStringLiteral("a\r\n")},
                      CasoTrocar{"noComeco", QStringLiteral("|a"), QStringLiteral("\r\na")},
                      CasoTrocar{"cortaDepoisDe2500", QStringLiteral("ab|") + xs(3000), QStringLiteral("ab\r\n") + xs(2500)},
                      CasoTrocar{"exatamente2500NaoCorta", QStringLiteral("ab|") + xs(2500), QStringLiteral("ab\r\n") + xs(2500)},
                      // The first "|" sets the cut; a later one counts as one character of the 2500.
                      CasoTrocar{"barrasSeguintesContamUm", QStringLiteral("ab|") + xs(2400) + QStringLiteral("|") + xs(200, 'y'),
                                 QStringLiteral("ab\r\n") + xs(2400) + crlf + xs(99, 'y')}),
    [](const ::testing::TestParamInfo<CasoTrocar>& i) { return std::string(i.param.nome); });

TEST(Trocar, TerminaComSubstitutoQueContemOProcurado)
{
    TfMen j;
    // The text put in must not be searched again: each "||" contains the "|" looked for, and a
    // search restarting inside it would never end.
    EXPECT_EQ(j.Trocar(QStringLiteral("|"), QStringLiteral("||"), QStringLiteral("a|b|")), QStringLiteral("a||b||"));
    // An empty search text matches at every position, so the input is expected back unchanged.
    EXPECT_EQ(j.Trocar(QString(), QStringLiteral("x"), QStringLiteral("abc")), QStringLiteral("abc"));
}

// Fixed colours keep the desktop theme out of the picture, and grab() paints the widget without
// showing it. Both sides need the same format, as QImage's comparison also looks at that.
QImage desenho(QWidget& w)
{
    w.setAutoFillBackground(true);
    QPalette p = w.palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    w.setPalette(p);
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage rotulo(const QString& texto, QSize* tamanho = nullptr)
{
    RotuloMen r;
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(15);
    f.setBold(true);
    r.setFont(f);
    r.setText(texto);
    // Must follow the font and the text, because the size read below has to be the one they lead
    // to.
    r.ajustaAoTexto();
    if (tamanho)
        *tamanho = r.size();
    return desenho(r);
}

// The reference picture. Plain text format stops Qt from guessing rich text, and a QLabel without
// a buddy shows "&" as it is.
QImage rotuloSimples(const QString& texto, const QSize& tamanho)
{
    QLabel r;
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(15);
    f.setBold(true);
    r.setFont(f);
    r.setTextFormat(Qt::PlainText);
    r.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    r.setText(texto);
    r.resize(tamanho);
    return desenho(r);
}

// Ink is a pixel darker than middle grey, so the pale edges of smoothed letters do not count.
bool temTinta(const QImage& img, int linha)
{
    for (int x = 0; x < img.width(); ++x)
        if (qGray(img.pixel(x, linha)) < 128)
            return true;
    return false;
}

// "&" is not shown and underlines the next character; "&&" shows one "&". The size is that of the shown text.
TEST(RotuloMen, EComercialSublinhaAProximaLetra)
{
    QSize comMnemonico;
    QSize semMnemonico;
    const QImage sublinhado = rotulo(QStringLiteral("&Sim"), &comMnemonico);
    const QImage liso = rotulo(QStringLiteral("Sim"), &semMnemonico);
    EXPECT_EQ(comMnemonico, semMnemonico);
    // Stops here on a mismatch, since the loop cuts rows from both pictures with the measures of
    // the plain one.
    ASSERT_EQ(sublinhado.size(), liso.size());
    bool linhaSoNoSublinhado = false;
    // The letters of "Sim" do not go below the baseline, so the underline falls on rows that are
    // blank in the plain picture. A differing row with ink in the plain one would mean the letters
    // themselves changed.
    for (int y = 0; y < liso.height(); ++y) {
        const QImage a = sublinhado.copy(0, y, liso.width(), 1);
        const QImage b = liso.copy(0, y, liso.width(), 1);
        if (a != b) {
            // Only the underline differs: ink where the plain text has none on that row.
            EXPECT_FALSE(temTinta(b, 0)) << "linha " << y;
            linhaSoNoSublinhado = true;
        }
    }
    EXPECT_TRUE(linhaSoNoSublinhado) << "nada sublinhado";

    QSize duplo;
    const QImage eComercial = rotulo(QStringLiteral("A&&B"), &duplo);
    EXPECT_EQ(eComercial, rotuloSimples(QStringLiteral("A&B"), duplo));
    QSize quebra;
    const QImage duasLinhas = rotulo(QStringLiteral("um\r\ndois"), &quebra);
    EXPECT_EQ(duasLinhas, rotuloSimples(QStringLiteral("um\ndois"), quebra));
    // The reference takes its size from the label under test, so a label one line high would crop
    // both pictures alike and still match; this check catches that.
    EXPECT_GE(quebra.height(), 2 * semMnemonico.height());
}

TEST(ImagensDaMensagem, VermelhoSobreOlivaTransparente)
{
    struct Caso {
        const char* nome;
        QImage img;
        QSize tamanho;
    };
    const Caso casos[]
        = {{"para", DesenhoPara(), {35, 35}},       {"pergunta", DesenhoPergunta(), {35, 35}}, {"exclama", DesenhoExclama(), {35, 35}},
           {"informa", DesenhoInforma(), {35, 35}}, {"visto", TiraVisto(), {54, 18}},          {"xis", TiraXis(), {54, 18}}};
    for (const Caso& c : casos) {
        EXPECT_EQ(c.img.size(), c.tamanho) << c.nome;
        EXPECT_EQ(c.img.pixelColor(0, c.img.height() - 1), QColor(128, 128, 0)) << c.nome;
        const QImage comAlfa = Transparente(c.img).toImage().convertToFormat(QImage::Format_ARGB32);
        int figura = 0;
        int vermelhos = 0;
        for (int y = 0; y < c.img.height(); ++y)
            for (int x = 0; x < c.img.width(); ++x) {
                const bool oliva = c.img.pixelColor(x, y) == QColor(128, 128, 0);
                const bool opaco = qAlpha(comAlfa.pixel(x, y)) == 255;
                // Checked both ways: a pixel that is not olive must be fully opaque, and an olive
                // one must not be.
                EXPECT_EQ(opaco, !oliva) << c.nome << " " << x << "," << y;
                figura += !oliva;
                vermelhos += c.img.pixelColor(x, y) == QColor(255, 0, 0);
            }
        EXPECT_GT(figura, 20) << c.nome;
        // QByteArray compares the characters; comparing two char pointers would compare addresses.
        if (QByteArray(c.nome) != "visto") {
            EXPECT_GT(vermelhos, 10) << c.nome;
        }
    }
}

} // namespace
