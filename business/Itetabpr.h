#pragma once

#include "business/TDateTime.h"

#include <QMetaObject>

// One row of IteTabPr: a product's price in a price table.
class TItetabpr {
    Q_GADGET
    Q_PROPERTY(double valven MEMBER Fvalven)
    Q_PROPERTY(double porcom MEMBER Fporcom)
    Q_PROPERTY(double valpro MEMBER Fvalpro)
    Q_PROPERTY(TDateTime datpro MEMBER Fdatpro)
    Q_PROPERTY(int falimp MEMBER Ffalimp)
    Q_PROPERTY(int codtabpre MEMBER Fcodtabpre)
    Q_PROPERTY(int codmer MEMBER Fcodmer)

public:
    double valven() const { return Fvalven; }
    double porcom() const { return Fporcom; }
    double valpro() const { return Fvalpro; }
    TDateTime datpro() const { return Fdatpro; }
    int falimp() const { return Ffalimp; }
    int codtabpre() const { return Fcodtabpre; }
    int codmer() const { return Fcodmer; }

    void setValVen(double Value);
    void setPorCom(double Value);
    void setValPro(double Value);
    void setDatPro(TDateTime Value);
    void setFalimp(int Value);
    void setCodTabPre(int Value);
    void setCodMer(int Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcodtabpre = 0;
    int Fcodmer = 0;
    double Fvalven = 0;
    double Fporcom = 0;
    double Fvalpro = 0;
    TDateTime Fdatpro = 0;
    int Ffalimp = 0;
};
