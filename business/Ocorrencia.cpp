/*
 * Setters for the occurrence record, also reached by property name through the meta-object. Each
 * stores its value unchecked, and the dates are not compared with one another.
 */
#include "business/Ocorrencia.h"

void TOcorrencia::setCod(int Value) { Fcod = Value; }

void TOcorrencia::setDat(TDateTime Value) { Fdat = Value; }

void TOcorrencia::setDes(const QString& Value) { Fdes = Value; }

void TOcorrencia::setDatAge(TDateTime Value) { Fdatage = Value; }

void TOcorrencia::setDatEntCli(TDateTime Value) { Fdatentcli = Value; }

void TOcorrencia::setTel(const QString& Value) { Ftel = Value; }

void TOcorrencia::setPen(int Value) { Fpen = Value; }

void TOcorrencia::setObs(const QString& Value) { Fobs = Value; }

void TOcorrencia::setSup(const QString& Value) { Fsup = Value; }

void TOcorrencia::registra() {}
