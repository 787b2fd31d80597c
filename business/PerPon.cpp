/*
 * Setters that store their values unchecked and independently; registration does nothing.
 */
#include "business/PerPon.h"

void TPerPon::setPerPon(const QString& Value) { Fperpon = Value; }

void TPerPon::setCod(int Value) { Fcod = Value; }

void TPerPon::setAtivo(bool Value) { fAtivo = Value; }

void TPerPon::registra() {}
