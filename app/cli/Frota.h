#pragma once

#include "app/cli/LinhaComando.h"

// A chain's stores in one command (--lojas): the list read and checked, the three questions asked once, the stores run
// a few at a time on threads of their own, each with its own connection, journal run and run log; then one summary by
// outcome and, when asked, one report. Answers the chain's exit status: 4 when stopped, else 1 when a store failed,
// else 5 when a group was refused somewhere, else 0.
int RodaFrota(const LinhaComando& linha);
