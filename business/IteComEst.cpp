/*
 * Setters that store both codes unchecked; registration does nothing.
 */
#include "business/IteComEst.h"

void TIteComEst::setCodEst(int Value) { Fcodest = Value; }

void TIteComEst::setCodMer(int Value) { Fcodmer = Value; }

void TIteComEst::registra() {}
