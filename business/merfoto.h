#pragma once

#include <QMetaObject>
#include <QString>

// A product photo record.
class TMerfoto {
    Q_GADGET
    Q_PROPERTY(int cod MEMBER Fcod)
    Q_PROPERTY(int codmer MEMBER Fcodmer)
    Q_PROPERTY(int codfotcap MEMBER fcodfotcap)
    Q_PROPERTY(QString linkfot MEMBER Flinkfot)
    Q_PROPERTY(QString nomarq MEMBER Fnomarq)

public:
    int cod() const { return Fcod; }
    int codmer() const { return Fcodmer; }
    int codfotcap() const { return fcodfotcap; }
    QString linkfot() const { return Flinkfot; }
    QString nomarq() const { return Fnomarq; }

    void setCod(int Value);
    void setCodmer(int Value);
    void setCodFotCap(int Value);
    void setLinkfot(const QString& Value);
    void setNomArq(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    int Fcodmer = 0;
    int fcodfotcap = 0;
    QString Flinkfot;
    QString Fnomarq;
};
