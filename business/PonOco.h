#pragma once

#include <QMetaObject>

// Links an occurrence to a perpon record (no setters: filled through its properties).
class TPonOco {
    Q_GADGET
    Q_PROPERTY(int pon MEMBER Fpon)
    Q_PROPERTY(int codOco MEMBER FcodOco)
    Q_PROPERTY(int codPerPon MEMBER FcodPerPon)

public:
    int pon() const { return Fpon; }
    int codOco() const { return FcodOco; }
    int codPerPon() const { return FcodPerPon; }

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fpon = 0;
    int FcodOco = 0;
    int FcodPerPon = 0;
};
