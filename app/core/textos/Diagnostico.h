#pragma once

#include <QString>

#include <exception>

// What a technician reads when a run fails, the same in the window's error box and on the terminal: for the common
// failures a sentence saying what is wrong and what to check, then the server's own text in parentheses for the
// record; any other error's own text as it is.
namespace diagnostico {

// Where the server, port and database of a failed connection were written: what the technician is told to check.
struct Origem {
    bool listaDeLojas = false; // a line of a chain's list (--lojas) rather than the installation's ini\config.ini
    QString porta = QStringLiteral("5432");
};

QString Texto(const std::exception& erro, const Origem& origem = {});

} // namespace diagnostico
