/*
 * Holds the main window to a fixed pixel layout and checks the progress gauge's arithmetic and
 * painting. The window tests build their own TForm1, look controls up by object name and compare
 * class, text and geometry with tables of literal values, so moving or renaming a control means
 * changing its row too. The gauge tests need no window: they set a range and a progress, then read
 * the percentage or sample pixels of a grabbed image.
 */
#include "app/gui/Gauge.h"
#include "app/gui/Unit1.h"
#include "tests/support/Apoio.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

struct Controle {
    const char* nome;
    const char* classe;
    QRect geometria;
    QString texto; // caption or initial content
};

// Widgets with no caption, such as the gauge and the list, give a null string, which compares
// equal to the QString() in their rows. Check boxes and push buttons share the QAbstractButton
// branch.
QString textoDe(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    return {};
}

TEST(JanelaPrincipal, ControlesComoDesenhados)
{
    const Controle controles[] = {
        {"Label1", "QLabel", QRect(29, 11, 175, 13), QStringLiteral("Local de instalação do Brevant Orvex:")},
        {"Edit1", "QLineEdit", QRect(208, 8, 257, 21), TForm1::LocalPadrao()},
        {"cbCor", "QCheckBox", QRect(8, 40, 97, 17), QStringLiteral("Tirar as cores")},
        {"cbTam", "QCheckBox", QRect(104, 40, 113, 17), QStringLiteral("Tirar os tamanhos")},
        {"Label2", "QLabel", QRect(237, 41, 20, 13), QStringLiteral("Ref:")},
        {"eCodBar", "QLineEdit", QRect(258, 38, 79, 21), QString()},
        {"Button1", "QPushButton", QRect(448, 40, 75, 25), QStringLiteral("Executar")},
        {"Gauge1", "TGauge", QRect(88, 64, 225, 17), QString()},
        {"lb", "QListWidget", QRect(48, 144, 465, 169), QString()},
    };
    TForm1 janela;
    for (const Controle& c : controles) {
        SCOPED_TRACE(c.nome);
        auto* w = janela.findChild<QWidget*>(QLatin1String(c.nome));
        // ASSERT ends the whole test here because the lines below dereference w; a mismatch
        // further down still lets the other controls be checked.
        ASSERT_NE(w, nullptr);
        // The exact class name is compared, so a subclass fails here even though qobject_cast
        // would accept it.
        EXPECT_STREQ(w->metaObject()->className(), c.classe);
        EXPECT_EQ(textoDe(w), c.texto);
        if (qobject_cast<QLabel*>(w)) {
            // A label whose text is wider in this font than in the design's grows to the left of its box.
            EXPECT_EQ(w->geometry().right(), c.geometria.right());
            EXPECT_EQ(w->geometry().top(), c.geometria.top());
            EXPECT_EQ(w->height(), c.geometria.height());
            EXPECT_LE(w->x(), c.geometria.x());
            EXPECT_GE(w->width(), w->sizeHint().width());
            // Label1's right edge is 29 + 175 - 1 = 203, so its text can take at most 204 pixels
            // before the label leaves the window on the left.
            EXPECT_GE(w->x(), 0);
        } else {
            EXPECT_EQ(w->geometry(), c.geometria);
        }
    }
    EXPECT_FALSE(janela.cbCor->isChecked());
    EXPECT_FALSE(janela.cbTam->isChecked());
    EXPECT_EQ(janela.lb->count(), 0);
    EXPECT_EQ(janela.Gauge1->MinValue(), 0);
    EXPECT_EQ(janela.Gauge1->MaxValue(), 100);
    EXPECT_EQ(janela.Gauge1->Progress(), 0);
    // Edit1's row compares the field with LocalPadrao() itself, so only this line ties the default
    // path to a literal.
    EXPECT_TRUE(TForm1::LocalPadrao().startsWith(QStringLiteral("\\\\servidor\\sistemas\\")));
}

TEST(JanelaPrincipal, JanelaLegendaTamanhoLugarEFonte)
{
    TForm1 janela;
    janela.show();
    EXPECT_EQ(janela.windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(janela.centralWidget()->size(), QSize(528, 336));
    EXPECT_EQ(janela.size(), QSize(528, 336));
    EXPECT_EQ(janela.pos(), QPoint(237, 128));
    // QFontInfo reports the font actually matched, not the one requested, so this fails on a
    // machine without that family.
    EXPECT_EQ(QFontInfo(janela.Label1->font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(janela.Label1->font().pixelSize(), 11);
    EXPECT_EQ(janela.centralWidget()->backgroundRole(), QPalette::Button);
}

TEST(JanelaPrincipal, OrdemDeTabulacaoEFocoInicialEmExecutar)
{
    TForm1 janela;
    janela.show();
    janela.activateWindow();
    // Focus arrives through the event loop after activation. The wait's result is ignored, since a
    // timeout leaves a null focus widget and the next check fails.
    espera([] { return QApplication::focusWidget() != nullptr; });
    EXPECT_EQ(QApplication::focusWidget(), janela.Button1);

    QStringList ordem;
    QWidget* w = janela.Button1;
    // The focus chain is circular and also holds widgets that Tab skips, hence the filter. The
    // limit of 20 ends the walk if the chain keeps passing tab stops without returning to Button1.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            ordem << w->objectName();
        w = w->nextInFocusChain();
    } while (w != janela.Button1 && ordem.size() < 20);
    EXPECT_EQ(ordem,
              (QStringList{QStringLiteral("Button1"), QStringLiteral("Edit1"), QStringLiteral("cbCor"), QStringLiteral("cbTam"),
                           QStringLiteral("cbParecidos"), QStringLiteral("cbEquivalentes"), QStringLiteral("lb"), QStringLiteral("eCodBar"),
                           QStringLiteral("btSimular"), QStringLiteral("btHistorico")}));
    for (QLabel* l : {janela.Label1, janela.Label2})
        EXPECT_FALSE(l->focusPolicy() & Qt::TabFocus);
}

// The buttons the design did not have sit in its free area, each apart from every other control.
TEST(JanelaPrincipal, BotoesAcrescentadosNaAreaLivreSemCobrirNenhumControle)
{
    TForm1 janela;
    const Controle botoes[] = {
        {"btSimular", "QPushButton", QRect(448, 72, 75, 25), QStringLiteral("Prévia")},
        {"btHistorico", "QPushButton", QRect(448, 104, 75, 25), QStringLiteral("Histórico")},
    };
    for (const Controle& c : botoes) {
        SCOPED_TRACE(c.nome);
        auto* b = janela.findChild<QPushButton*>(QLatin1String(c.nome));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), c.texto);
        EXPECT_EQ(b->geometry(), c.geometria);
        EXPECT_TRUE(QRect(0, 0, 528, 336).contains(b->geometry()));
        // The caption fits, as "Executar" does in a button of the same size.
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width());
        // Only direct children share the button's coordinate system; a deeper widget's geometry is
        // relative to its own parent.
        for (QWidget* w : janela.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w != b) {
                EXPECT_FALSE(w->geometry().intersects(b->geometry())) << w->objectName().toStdString();
            }
        }
    }
}

TEST(JanelaPrincipal, ArgumentoPreencheOCaminho)
{
    TForm1 janela(QStringLiteral("/opt/loja 2"));
    EXPECT_EQ(janela.Edit1->text(), QStringLiteral("/opt/loja 2"));
}

TEST(Gauge, PercentualInteiroDaFaixa)
{
    struct Caso {
        int min, max, progresso, percentual;
    };
    // The edges are an empty range (0, not a division by zero), progress 9 past a maximum of 7
    // (held at 100) and the largest int, where multiplying by 100 in 32 bits would overflow.
    const Caso casos[] = {{0, 100, 0, 0}, {0, 100, 37, 37}, {0, 3, 1, 33},  {0, 3, 3, 100},
                          {0, 0, 0, 0},   {10, 20, 15, 50}, {0, 7, 9, 100}, {0, 2147483647, 2147483647, 100}};
    for (const Caso& c : casos) {
        TGauge g;
        g.setMinValue(c.min);
        g.setMaxValue(c.max);
        g.setProgress(c.progresso);
        EXPECT_EQ(g.PercentDone(), c.percentual) << c.min << ".." << c.max << " em " << c.progresso;
    }
}

// Black bar over the done share, white after it, the percentage written across.
TEST(Gauge, BarraPretaSobreBranco)
{
    TGauge g;
    g.resize(225, 17);
    g.setMaxValue(4);
    g.setProgress(1);
    const QImage img = g.grab().toImage();
    const int y = 3; // above the centred text
    EXPECT_EQ(QColor(img.pixel(10, y)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(200, y)), QColor(Qt::white));
    // 225 less one pixel at each side is 223, and a quarter of that is 55 in integers. The samples
    // fall at x = 55 and x = 57, leaving the boundary pixel 56 unchecked.
    EXPECT_EQ(QColor(img.pixel(1 + 223 / 4 - 1, y)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(1 + 223 / 4 + 1, y)), QColor(Qt::white));
    bool tintaNoMeio = false;
    // These columns surround the centre, well past the bar's end, so a pixel that isn't white
    // there must come from the text.
    for (int x = 100; x < 125; ++x)
        tintaNoMeio |= QColor(img.pixel(x, 8)) != QColor(Qt::white);
    EXPECT_TRUE(tintaNoMeio) << "sem o percentual";
}

} // namespace
