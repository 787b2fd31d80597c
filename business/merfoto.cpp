/*
 * Setters store the value unchecked; writes through the meta-object's MEMBER properties reach the
 * same fields without passing here.
 */
#include "business/merfoto.h"

void TMerfoto::setCod(int Value) { Fcod = Value; }

void TMerfoto::setCodmer(int Value) { Fcodmer = Value; }

void TMerfoto::setCodFotCap(int Value) { fcodfotcap = Value; }

void TMerfoto::setLinkfot(const QString& Value) { Flinkfot = Value; }

void TMerfoto::setNomArq(const QString& Value) { Fnomarq = Value; }

void TMerfoto::registra() {}
