#pragma once

#include <QString>

// One row of the products table mercador. Plain public class: nothing of it is listed at run time.
class TMer {
public:
    TMer() = default;
    virtual ~TMer() = default;

    int cod() const { return Fcod; }
    QString codpad() const { return Fcodpad; }
    int codsecmer() const { return Fcodsecmer; }
    int codsubsecmer() const { return Fcodsubsecmer; }
    QString codbar() const { return Fcodbar; }
    QString codtam() const { return Fcodtam; }
    QString mer() const { return Fmer; }
    int vissit() const { return Fvissit; }
    int visdes() const { return Fvisdes; }
    double valven() const { return Fvalven; }

    void setCod(int Value);
    void setCodPad(const QString& Value);
    void setCodSecMer(int Value);
    void setCodSubSecMer(int Value);
    void setCodBar(const QString& Value);
    void setCodTam(const QString& Value);
    void setMer(const QString& Value);
    void setVissit(int Value);
    void setVisdes(int Value);
    void setValven(double Value);

    // Class-level and empty; no start-up step calls it.
    static void registra();

private:
    int Fcod = 0;
    QString Fcodbar;
    QString Fcodtam;
    QString Fmer;
    int Fvissit = 0;
    int Fvisdes = 0;
    int Fcodsecmer = 0;
    int Fcodsubsecmer = 0;
    QString Fcodpad;
    double Fvalven = 0;
};
