#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Questions asked on the terminal that runs the program: standard input answers, standard error asks.
class Terminal {
public:
    // Whether standard input is a terminal that someone can answer on.
    static bool interativo();
    // The columns of the terminal on standard error (80 when it does not say).
    static int largura();
    // Asks `texto` under `titulo` (each "|" starts a new line): true for "s" or "sim", false for "n", "não" or Enter
    // alone; any other answer asks again. nullopt at end of input.
    static std::optional<bool> confirma(const QString& titulo, const QString& texto);
    // Reads the password of `usuario` with echo off; nullopt without a terminal or at end of input.
    static std::optional<QString> pedeSenha(const QString& usuario);

    // Text of the store (a description, a barcode, a server message quoting them) as a terminal may show it: every
    // control character (C0, DEL, C1) spelled out as \xHH, so that none reaches the terminal as a command (an escape
    // sequence, a carriage return writing over the line). `quebras` keeps line breaks and tabs. Null stays null.
    static QString visivel(QStringView texto, bool quebras);

    // Standard error also carries the progress display's own escape sequences: store text goes through visivel()
    // before it gets there.
    static void escreveErro(const QString& texto);
    // Standard output and a failure's text are shown with their control characters spelled out, line breaks and tabs
    // kept: nothing the tool itself writes there is a control sequence.
    static void escreveSaida(const QString& texto);
    // A failure's text after the program's name, on standard error.
    static void escreveFalha(const QString& texto);
};
