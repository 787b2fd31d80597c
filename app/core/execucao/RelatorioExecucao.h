#pragma once

#include "app/core/regras/Mesclagem.h"
#include "app/core/textos/Planilha.h"

#include <QByteArray>
#include <QList>

namespace execucao {

// The per-group report's columns and its rows, one per group, for a report that puts several runs together.
const QList<textos::ColunaRelatorio>& ColunasExecucao();
QList<QStringList> RegistrosExecucao(const QList<regras::GrupoGravado>& grupos, bool simulacao);

// The per-group report of a run or a simulation: one line per group with duplicates that was merged, or that a table
// refused, header first. The columns a run knows as the preview does keep the preview's names and order (CsvPrevia);
// the batched run does not count rows per group, so the item and price columns are not there.
QByteArray CsvExecucao(const QList<regras::GrupoGravado>& grupos, bool simulacao);
// The same as a workbook, with a second sheet of the run's summary and options (`parada`: of a run stopped on request,
// what it committed, as its log says it).
QByteArray PlanilhaExecucao(const QList<regras::GrupoGravado>& grupos, bool simulacao, const regras::ResumoMesclagem& resumo,
                            const regras::OpcoesMesclagem& opcoes, bool parada = false);

} // namespace execucao
