/*
 * Holds one occurrence as a plain value that can also be read and written by property name at run
 * time. Both routes pass through the same accessors and end in the same private fields, so a check
 * added to a setter would cover both.
 */
#pragma once

#include "business/TDateTime.h"

#include <QMetaObject>
#include <QString>

// A customer occurrence record.
class TOcorrencia {
    // Property names are matched by exact case at run time: "DatAge" finds a property, "datage"
    // does not.
    Q_GADGET
    Q_PROPERTY(int Cod READ Cod WRITE setCod)
    Q_PROPERTY(TDateTime Dat READ Dat WRITE setDat)
    Q_PROPERTY(QString Des READ Des WRITE setDes)
    Q_PROPERTY(TDateTime DatAge READ DatAge WRITE setDatAge)
    Q_PROPERTY(TDateTime DatEntCli READ DatEntCli WRITE setDatEntCli)
    Q_PROPERTY(QString Tel READ Tel WRITE setTel)
    Q_PROPERTY(int Pen READ Pen WRITE setPen)
    Q_PROPERTY(QString Obs READ Obs WRITE setObs)
    Q_PROPERTY(QString Sup READ Sup WRITE setSup)

public:
    int Cod() const { return Fcod; }
    TDateTime Dat() const { return Fdat; }
    QString Des() const { return Fdes; }
    TDateTime DatAge() const { return Fdatage; }
    TDateTime DatEntCli() const { return Fdatentcli; }
    QString Tel() const { return Ftel; }
    int Pen() const { return Fpen; }
    QString Obs() const { return Fobs; }
    QString Sup() const { return Fsup; }

    void setCod(int Value);
    void setDat(TDateTime Value);
    void setDes(const QString& Value);
    void setDatAge(TDateTime Value);
    void setDatEntCli(TDateTime Value);
    void setTel(const QString& Value);
    void setPen(int Value);
    void setObs(const QString& Value);
    void setSup(const QString& Value);

    // Class-level and empty; the module's start-up step calls it. Not in the meta-object: moc lists no static members.
    static void registra();

private:
    int Fcod = 0;
    // Zero stands for midnight on 30 December 1899, so an unset date cannot be told from that
    // moment.
    TDateTime Fdat = 0;
    QString Fdes;
    TDateTime Fdatage = 0;
    TDateTime Fdatentcli = 0;
    QString Ftel;
    int Fpen = 0;
    QString Fobs;
    QString Fsup;
};
