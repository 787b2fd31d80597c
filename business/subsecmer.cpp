/*
 * Setters each overwrite one field, unchecked, and leave the others alone.
 */
#include "business/subsecmer.h"

void TSubsecmer::setCod(int Value) { Fcod = Value; }

void TSubsecmer::setAtivo(int Value) { Fativo = Value; }

void TSubsecmer::setSubsecmer(const QString& Value) { Fsubsecmer = Value; }

void TSubsecmer::registra() {}
