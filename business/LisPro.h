#pragma once

#include "business/Mer.h"
#include "business/ObjectList.h"

// A list of products; it owns the TMer objects in it.
class TListPro {
public:
    TListPro() = default;
    virtual ~TListPro() = default;
    TListPro(const TListPro&) = delete;
    TListPro& operator=(const TListPro&) = delete;

    TObjectList<TMer>& Mer() { return FMer; }
    const TObjectList<TMer>& Mer() const { return FMer; }

    // Class-level and empty; the module's start-up step calls it.
    static void registra();

private:
    TObjectList<TMer> FMer;
};
