/*
 * Holds only the empty registration step; the class has no setters.
 */
#include "business/PonOco.h"

void TPonOco::registra() {}
