#pragma once

#include <QString>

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

    static void escreveErro(const QString& texto);
    static void escreveSaida(const QString& texto);
    // A failure's text after the program's name, on standard error.
    static void escreveFalha(const QString& texto);
};
