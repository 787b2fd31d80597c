#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QPair>

namespace regras {

// The size of the run's batches, in groups with duplicates: fixed, or, for a run bounded by time, fitted after each
// batch to how long the batches before it held sales and took. An undo sizes its chunks (in groups) the same way.
class TamanhoLote {
public:
    explicit TamanhoLote(const OpcoesMesclagem& opcoes);

    qint64 tamanho() const { return tamanho_; }
    // A full batch of the size in use went through whole, holding the item tables `retidoMs` and taking `loteMs`.
    void ajusta(qint64 retidoMs, qint64 loteMs);

    // A batch's size in groups with duplicates and how long it took, in milliseconds.
    using Medida = QPair<qint64, double>;
    // The size of the next batch, from the last batches measured (the last one last), so that a batch ends within
    // `limiteMs`, or, where its fixed part passes `parteFixa` of that, so that the fixed part is that share of it.
    // `porGrupo` carries the cost per group (ms; 0: unknown) from one call to the next.
    static qint64 proximoTamanho(const QList<Medida>& medidas, double& porGrupo, qint64 limiteMs, qint64 maximo, double parteFixa = 0.5);

private:
    qint64 proximo(const QList<Medida>& retidas, const QList<Medida>& inteiras);

    const OpcoesMesclagem& opcoes_;
    qint64 tamanho_ = 1;
    bool primeiraMedida_ = true;
    QList<Medida> medidas_; // how long the last batches held sales
    double porGrupo_ = 0; // ms per group of the last batches that told it; 0 until known
    QList<Medida> medidasLote_; // the same batches, whole
    double porGrupoLote_ = 0;
};

} // namespace regras
