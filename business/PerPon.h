#pragma once

#include <QMetaObject>
#include <QString>

// A record of the suite's perpon kind.
class TPerPon {
    Q_GADGET
    Q_PROPERTY(QString perpon READ perpon WRITE setPerPon)
    Q_PROPERTY(int cod READ cod WRITE setCod)
    Q_PROPERTY(bool ativo READ ativo WRITE setAtivo)

public:
    QString perpon() const { return Fperpon; }
    int cod() const { return Fcod; }
    bool ativo() const { return fAtivo; }

    void setPerPon(const QString& Value);
    void setCod(int Value);
    void setAtivo(bool Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    QString Fperpon;
    bool fAtivo = false;
};
