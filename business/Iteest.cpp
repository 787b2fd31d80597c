/*
 * Setters that store quantities and codes unchecked, negatives included; registration does
 * nothing.
 */
#include "business/Iteest.h"

void TIteest::setEstest(double Value) { Festest = Value; }

void TIteest::setEstatu(double Value) { Festatu = Value; }

void TIteest::setCodest(int Value) { Fcodest = Value; }

void TIteest::setCodmer(int Value) { Fcodmer = Value; }

void TIteest::registra() {}
