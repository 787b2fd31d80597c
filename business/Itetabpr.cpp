/*
 * Setters that store prices, codes and the date as given; no setter recalculates or checks another
 * field, and registration does nothing.
 */
#include "business/Itetabpr.h"

void TItetabpr::setValVen(double Value) { Fvalven = Value; }

void TItetabpr::setPorCom(double Value) { Fporcom = Value; }

void TItetabpr::setValPro(double Value) { Fvalpro = Value; }

void TItetabpr::setDatPro(TDateTime Value) { Fdatpro = Value; }

void TItetabpr::setFalimp(int Value) { Ffalimp = Value; }

void TItetabpr::setCodTabPre(int Value) { Fcodtabpre = Value; }

void TItetabpr::setCodMer(int Value) { Fcodmer = Value; }

void TItetabpr::registra() {}
