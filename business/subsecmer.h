#pragma once

#include <QMetaObject>
#include <QString>

// One row of subsecmer: a product subsection.
class TSubsecmer {
    Q_GADGET
    Q_PROPERTY(int cod MEMBER Fcod)
    Q_PROPERTY(int ativo MEMBER Fativo)
    Q_PROPERTY(QString subsecmer MEMBER Fsubsecmer)

public:
    int cod() const { return Fcod; }
    int ativo() const { return Fativo; }
    QString subsecmer() const { return Fsubsecmer; }

    void setCod(int Value);
    void setAtivo(int Value);
    void setSubsecmer(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    int Fativo = 0;
    QString Fsubsecmer;
};
