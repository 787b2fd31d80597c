/*
 * Setters that replace one field of a product each and leave the others alone. Nothing is checked
 * here, so a negative price or an empty code is stored as it comes.
 */
#include "business/Mer.h"

void TMer::setCod(int Value) { Fcod = Value; }

void TMer::setCodPad(const QString& Value) { Fcodpad = Value; }

void TMer::setCodSecMer(int Value) { Fcodsecmer = Value; }

void TMer::setCodSubSecMer(int Value) { Fcodsubsecmer = Value; }

void TMer::setCodBar(const QString& Value) { Fcodbar = Value; }

void TMer::setCodTam(const QString& Value) { Fcodtam = Value; }

void TMer::setMer(const QString& Value) { Fmer = Value; }

void TMer::setVissit(int Value) { Fvissit = Value; }

void TMer::setVisdes(int Value) { Fvisdes = Value; }

void TMer::setValven(double Value) { Fvalven = Value; }

void TMer::registra() {}
