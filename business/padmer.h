#pragma once

#include <QMetaObject>
#include <QString>

// One row of padmer: a colour.
class TPadmer {
    Q_GADGET
    Q_PROPERTY(int cod MEMBER Fcod)
    Q_PROPERTY(QString padmer MEMBER Fpadmer)
    Q_PROPERTY(int ativo MEMBER Fativo)
    Q_PROPERTY(QString codfot MEMBER Fcodfot)

public:
    int cod() const { return Fcod; }
    QString padmer() const { return Fpadmer; }
    int ativo() const { return Fativo; }
    QString codfot() const { return Fcodfot; }

    void setCod(int Value);
    void setPadmer(const QString& Value);
    void setAtivo(int Value);
    void setCodFot(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    QString Fpadmer;
    int Fativo = 0;
    QString Fcodfot;
};
