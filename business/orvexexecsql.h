#pragma once

#include "business/TDateTime.h"

#include <QMetaObject>
#include <QString>

// An SQL statement recorded for running on a branch.
class TOrvexexecsql {
    Q_GADGET
    Q_PROPERTY(QString numreg MEMBER Fnumreg)
    Q_PROPERTY(QString fil MEMBER Ffil)
    Q_PROPERTY(QString textdaquery MEMBER Ftextdaquery)
    Q_PROPERTY(TDateTime data MEMBER Fdata)

public:
    QString numreg() const { return Fnumreg; }
    QString fil() const { return Ffil; }
    QString textdaquery() const { return Ftextdaquery; }
    TDateTime data() const { return Fdata; }

    void setNumreg(const QString& Value);
    void setFil(const QString& Value);
    void setTextdaquery(const QString& Value);
    void setData(TDateTime Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    QString Fnumreg;
    QString Ffil;
    QString Ftextdaquery;
    TDateTime Fdata = 0;
};
