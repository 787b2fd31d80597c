#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QWidget;

// What the window manager of an X11 display is told and tells back, read on the application's own connection. Off
// X11 (the offscreen platform, Wayland) there is none of it: atoms are 0 and properties empty.

quint32 AtomoX(const char* nome);
// A property of a window (0: the root window) as it is stored, without its type: 32-bit items in the machine's order.
QByteArray PropriedadeX(quintptr janela, const char* nome);
// The same read as its 32-bit items (atoms, windows, numbers).
QList<quint32> ItensX(quintptr janela, const char* nome);
// The name the running window manager publishes (_NET_WM_NAME of its check window); empty without one.
QString GerenciadorDeJanelas();

// Asks the window manager, before the window is shown, for the frame it will draw, so that sizes laid out before the
// show already count it. Waits a moment for the answer; does nothing where the manager does not answer such asks.
void PedeMoldura(QWidget& janela);

// Leaves a title bar and a close box on a dialog's frame where the window manager would add minimise and maximise
// boxes of its own. Call once the native window exists and before it is shown.
void SoCaixaDeFechar(QWidget& janela);
