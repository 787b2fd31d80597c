#include "app/gui/Posicao.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

void PosicionaSobreODono(QWidget* janela)
{
    const QWidget* dono = janela->parentWidget() ? janela->parentWidget()->window() : nullptr;
    const QScreen* tela = dono ? dono->screen() : janela->screen();
    const QRect area = tela->availableGeometry();
    // Room for a window manager's frame, which is known only once the window is on the screen.
    janela->resize(std::min(janela->width(), area.width() - 40), std::min(janela->height(), area.height() - 60));
    const QRect sobre = dono ? dono->frameGeometry() : area;
    QRect r(QPoint(), janela->frameGeometry().size());
    r.moveCenter(sobre.center());
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() + 1 - r.width())));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() + 1 - r.height())));
    janela->move(r.topLeft());
}
