#pragma once

#include <QMetaObject>

// A stock-composition item: a product within a stock entry.
class TIteComEst {
    Q_GADGET
    Q_PROPERTY(int codest MEMBER Fcodest)
    Q_PROPERTY(int codmer MEMBER Fcodmer)

public:
    int codest() const { return Fcodest; }
    int codmer() const { return Fcodmer; }

    void setCodEst(int Value);
    void setCodMer(int Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcodest = 0;
    int Fcodmer = 0;
};
