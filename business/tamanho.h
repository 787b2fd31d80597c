#pragma once

#include <QMetaObject>
#include <QString>

// One row of tamanho: a size.
class TTamanho {
    Q_GADGET
    Q_PROPERTY(int cod MEMBER Fcod)
    Q_PROPERTY(int ord MEMBER Ford)
    Q_PROPERTY(QString tam MEMBER Ftam)

public:
    int cod() const { return Fcod; }
    int ord() const { return Ford; }
    QString tam() const { return Ftam; }

    void setCod(int Value);
    void setOrd(int Value);
    void setTam(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    int Ford = 0;
    QString Ftam;
};
