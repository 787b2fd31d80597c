/*
 * Setters store unchecked values; nothing here keeps ord unique.
 */
#include "business/tamanho.h"

void TTamanho::setCod(int Value) { Fcod = Value; }

void TTamanho::setOrd(int Value) { Ford = Value; }

void TTamanho::setTam(const QString& Value) { Ftam = Value; }

void TTamanho::registra() {}
