#pragma once

#include <QString>

// The plain message box of the business units. The core has no widgets, so the window program installs the
// real box; until then, and whenever null is installed, the text goes to the standard error stream.
using TMostraMensagem = void (*)(const QString& texto);

void ShowMessage(const QString& texto);
void DefineShowMessage(TMostraMensagem mostra);
