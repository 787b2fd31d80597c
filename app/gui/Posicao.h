#pragma once

class QWidget;

// Places a window the main window opens: centred over its owner, and whole on the owner's screen (smaller if the
// screen is).
void PosicionaSobreODono(QWidget* janela);
