/*
 * Sends each text through one replaceable function pointer, which starts at the standard error
 * writer and is never null.
 */
#include "business/ShowMessage.h"

#include <cstdio>

namespace {

void MostraNoErroPadrao(const QString& texto) { std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData()); }

TMostraMensagem mostraMensagem = MostraNoErroPadrao;

} // namespace

void ShowMessage(const QString& texto) { mostraMensagem(texto); }

void DefineShowMessage(TMostraMensagem mostra) { mostraMensagem = mostra ? mostra : MostraNoErroPadrao; }
