#pragma once

#include <QString>

#include <functional>
#include <ostream>

// What every test program shares, with or without widgets.

// Failure messages show a QString as its text in quotes instead of its bytes. Every test that compares QStrings
// sees this one declaration (through this header), so that gtest prints them the same way in every file.
void PrintTo(const QString& texto, std::ostream* saida);

// Processes events until `condicao` holds or `ms` milliseconds pass; false on timeout. Never sleeps, so queued
// signals, timers and paints run as they would in the program's event loop.
bool espera(const std::function<bool()>& condicao, int ms = 3000);
