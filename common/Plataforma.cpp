/*
 * Passes sound and cursor calls to Qt; a single listener, when set, gets the type before each
 * beep.
 */
#include "common/Plataforma.h"

#include <QApplication>
#include <QCursor>

namespace {
EscutaMessageBeep escutaBeep = nullptr;
}

void MessageBeep(unsigned tipo)
{
    if (escutaBeep)
        escutaBeep(tipo);
    QApplication::beep();
}

QPoint GetCursorPos() { return QCursor::pos(); }

void DefineEscutaMessageBeep(EscutaMessageBeep escuta) { escutaBeep = escuta; }
