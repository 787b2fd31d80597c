#pragma once

#include <QMetaObject>

class TIteComEst;

// One row of the stock items table iteest.
class TIteest {
    Q_GADGET
    Q_PROPERTY(double estest MEMBER Festest)
    Q_PROPERTY(double estatu MEMBER Festatu)
    Q_PROPERTY(int codest MEMBER Fcodest)
    Q_PROPERTY(int codmer MEMBER Fcodmer)

public:
    double estest() const { return Festest; }
    double estatu() const { return Festatu; }
    int codest() const { return Fcodest; }
    int codmer() const { return Fcodmer; }

    void setEstest(double Value);
    void setEstatu(double Value);
    void setCodest(int Value);
    void setCodmer(int Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    // Kept for the record layout only: nothing here creates, reads or frees it.
    [[maybe_unused]] TIteComEst* FiteComEst = nullptr;
    double Festest = 0;
    double Festatu = 0;
    int Fcodest = 0;
    int Fcodmer = 0;
};
