#pragma once

#include "app/core/textos/Textos.h"

#include <QString>

#include <exception>

// What a technician reads when a run fails, the same in the window's error box and on the terminal: for the common
// failures a sentence saying what is wrong and what to check, then the server's or the client library's own text on
// lines of their own after "Detalhe do servidor:"; any other error's own text as it is.
namespace textos::diagnostico {

// Where the server, port and database of a failed connection were written: what the technician is told to check.
struct Origem {
    bool listaDeLojas = false; // a line of a chain's list (--lojas) rather than the installation's ini\config.ini
    QString porta = QStringLiteral("5432");
    textos::Leitor leitor = textos::Leitor::Terminal; // where it is read: the window's words, or the command line's
};

// The server's or the client library's text under the technician's sentence, on lines of its own.
QString ComDetalhe(const QString& frase, const QString& detalhe);

// The window's, with its installation folder's config.ini.
inline Origem NaJanela() { return {false, QStringLiteral("5432"), textos::Leitor::Janela}; }

QString Texto(const std::exception& erro, const Origem& origem = {});

} // namespace textos::diagnostico
