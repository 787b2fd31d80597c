#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace mesclagem {

// What one batch did, reported only once it has committed.
struct Lote {
    qint64 primeiro = 0;
    QStringList codbars; // for the caption, one per group of the batch
    qint64 duplicados = 0;
    qint64 mesclados = 0; // groups with duplicates merged
    // The batch's duplicates as mapped, "1,2,3": they narrow the scans of tables without an index on codmer.
    QString codigos;
    QList<qint64> repontadas;
    QMap<qint64, QStringList> erros; // "erro:" lines by group
    QMap<qint64, QString> recusas; // groups left unmerged, with their line
    qint64 codigosExtras = 0; // rows added to mercodbar: one per duplicate, and the written forms of equivalent groups
    qint64 suspeitos = 0; // groups whose descriptions disagree (Regras::destoantes), refused or not
    QList<regras::GrupoGravado> detalhes; // only when the observer asks for them
    qint64 ultimo() const { return primeiro + codbars.size() - 1; }
};

// A lock of the second pass was not to be had without waiting: the batch is rolled back and done in one pass.
struct LoteDisputado {};

} // namespace mesclagem
