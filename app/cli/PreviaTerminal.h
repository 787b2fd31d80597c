#pragma once

class LinhaComando;

// --previa: the preview as a table on standard output, and as CSV in the --relatorio file when one is named. Answers
// the program's exit code.
int RodaPrevia(const LinhaComando& linha);
