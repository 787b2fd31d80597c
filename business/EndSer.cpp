/*
 * Setters that store each value as given, with no range or format check; registration does
 * nothing.
 */
#include "business/EndSer.h"

void TEndSer::setPor(int Value) { Fpor = Value; }

void TEndSer::setNumReg(const QString& Value) { Fnumreg = Value; }

void TEndSer::setFil(const QString& Value) { Ffil = Value; }

void TEndSer::setIP(const QString& Value) { Fip = Value; }

void TEndSer::setRaz(const QString& Value) { fraz = Value; }

void TEndSer::registra() {}
