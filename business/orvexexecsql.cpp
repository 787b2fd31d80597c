/*
 * Setters only store what they are given: the statement's text is neither checked nor run here.
 */
#include "business/orvexexecsql.h"

void TOrvexexecsql::setNumreg(const QString& Value) { Fnumreg = Value; }

void TOrvexexecsql::setFil(const QString& Value) { Ffil = Value; }

void TOrvexexecsql::setTextdaquery(const QString& Value) { Ftextdaquery = Value; }

void TOrvexexecsql::setData(TDateTime Value) { Fdata = Value; }

void TOrvexexecsql::registra() {}
