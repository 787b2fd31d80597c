#include "common/MenBotao.h"

#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

BotaoMen::BotaoMen(QWidget* pai) : QPushButton(pai)
{
    // Only Enter on the focused button presses it; a dialog must not promote any button to default.
    setAutoDefault(false);
    setDefault(false);
}

void BotaoMen::defineGlifo(const QPixmap& tira, int espacamento, int margem)
{
    tira_ = tira;
    espacamento_ = espacamento;
    margem_ = margem;
    update();
}

int BotaoMen::glifoAtual() const
{
    if (!isEnabled())
        return 1;
    return isDown() ? 2 : 0;
}

void BotaoMen::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opcao;
    initStyleOption(&opcao);
    opcao.text.clear();
    opcao.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, opcao);

    // The face moves one pixel down and right while pressed, like the bevel.
    const int desloca = isDown() ? 1 : 0;
    int x = margem_ + desloca;
    if (!tira_.isNull()) {
        const int lado = tira_.height();
        const QRect fonte(glifoAtual() * lado, 0, lado, lado);
        p.drawPixmap(x, (height() - lado) / 2 + desloca, tira_, fonte.x(), fonte.y(), fonte.width(), fonte.height());
        x += lado + espacamento_;
    }
    const QRect areaTexto(x, desloca, qMax(0, width() - x), height());
    p.drawItemText(areaTexto, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                   QPalette::ButtonText);

    // The style's own focus frame is too faint on this face to tell which button Enter presses: a dotted rectangle,
    // as the store computers' buttons draw it. Drawn while the window is not active too (a window manager may activate
    // a message window late, or not at all): the button the window gives the focus to is the one Enter will press.
    if (hasFocus() || window()->focusWidget() == this) {
        p.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(4, 4, -5, -5));
    }
}
