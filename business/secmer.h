#pragma once

#include <QMetaObject>
#include <QString>

// One row of secmer: a product section.
class TSecmer {
    Q_GADGET
    Q_PROPERTY(int cod MEMBER Fcod)
    Q_PROPERTY(int ativo MEMBER Fativo)
    Q_PROPERTY(QString secmer MEMBER Fsecmer)
    Q_PROPERTY(int tip MEMBER Ftip)

public:
    int cod() const { return Fcod; }
    int ativo() const { return Fativo; }
    QString secmer() const { return Fsecmer; }
    int tip() const { return Ftip; }

    void setCod(int Value);
    void setAtivo(int Value);
    void setSecmer(const QString& Value);
    void setTip(int Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    int Fativo = 0;
    QString Fsecmer;
    int Ftip = 0;
};
