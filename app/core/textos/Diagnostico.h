#pragma once

#include <QString>

#include <exception>

// What a technician reads when a run fails, the same in the window's error box and on the terminal: for the common
// failures a sentence saying what is wrong and what to check, then the server's own text in parentheses for the
// record; any other error's own text as it is.
namespace diagnostico {

QString Texto(const std::exception& erro);

} // namespace diagnostico
