/*
 * Holds only the empty registration step; the list needs none.
 */
#include "business/LisPro.h"

void TListPro::registra() {}
