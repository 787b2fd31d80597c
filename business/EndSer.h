#pragma once

#include <QMetaObject>
#include <QString>

// A server address record of the suite.
class TEndSer {
    Q_GADGET
    Q_PROPERTY(int por MEMBER Fpor)
    Q_PROPERTY(QString numreg MEMBER Fnumreg)
    Q_PROPERTY(QString fil MEMBER Ffil)
    Q_PROPERTY(QString ip MEMBER Fip)
    Q_PROPERTY(QString raz MEMBER fraz)

public:
    int por() const { return Fpor; }
    QString numreg() const { return Fnumreg; }
    QString fil() const { return Ffil; }
    QString ip() const { return Fip; }
    QString raz() const { return fraz; }

    void setPor(int Value);
    void setNumReg(const QString& Value);
    void setFil(const QString& Value);
    void setIP(const QString& Value);
    void setRaz(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fpor = 0;
    QString Fnumreg;
    QString Ffil;
    QString Fip;
    QString fraz;
};
