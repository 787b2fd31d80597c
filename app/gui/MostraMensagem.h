#pragma once

#include <QString>

// The plain message box of the business units in this program: the text, the program's name as title, an OK button.
void MostraMensagemSimples(const QString& texto);
