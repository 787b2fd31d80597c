#pragma once

#include <QImage>
#include <QPixmap>

// The message window's pictures and button glyphs, drawn here rather than read from disk. Each is drawn on the olive
// background RGB(128, 128, 0), which is transparent: the colour of the bottom-left pixel is masked out.

inline constexpr int LadoImagemMen = 35;
inline constexpr int LadoGlifoMen = 18;

QImage DesenhoPara(); // inverted triangle
QImage DesenhoPergunta(); // question mark
QImage DesenhoExclama(); // exclamation mark
QImage DesenhoInforma(); // letter i
// Strips of three glyphs side by side: normal, disabled, pressed.
QImage TiraVisto(); // green tick
QImage TiraXis(); // red cross

// The picture with the colour of its bottom-left pixel made transparent.
QPixmap Transparente(const QImage& desenho);
