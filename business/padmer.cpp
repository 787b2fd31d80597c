/*
 * Setters store values unchecked; ativo is a plain int, so it keeps any number.
 */
#include "business/padmer.h"

void TPadmer::setCod(int Value) { Fcod = Value; }

void TPadmer::setPadmer(const QString& Value) { Fpadmer = Value; }

void TPadmer::setAtivo(int Value) { Fativo = Value; }

void TPadmer::setCodFot(const QString& Value) { Fcodfot = Value; }

void TPadmer::registra() {}
