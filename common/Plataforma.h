#pragma once

#include <QPoint>

// The few Windows calls the message window makes, on top of Qt.

inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

// Sounds the system sound of `tipo`; Qt has one beep for all of them.
void MessageBeep(unsigned tipo);

// The mouse cursor in screen coordinates.
QPoint GetCursorPos();

// Someone who wants to know of each sound (a machine without a speaker cannot tell). Null: nobody.
using EscutaMessageBeep = void (*)(unsigned tipo);
void DefineEscutaMessageBeep(EscutaMessageBeep escuta);
