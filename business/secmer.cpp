/*
 * Setters do no checking; property writes by name change the fields without them.
 */
#include "business/secmer.h"

void TSecmer::setCod(int Value) { Fcod = Value; }

void TSecmer::setAtivo(int Value) { Fativo = Value; }

void TSecmer::setSecmer(const QString& Value) { Fsecmer = Value; }

void TSecmer::setTip(int Value) { Ftip = Value; }

void TSecmer::registra() {}
