#pragma once

#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/Planilha.h"

#include <QByteArray>
#include <QString>

namespace textos {

// What the preview says, the same on the terminal and in the window.

// The totals, one per line, as the terminal and the window show them.
QString TotaisPrevia(const mesclagem::Previa& previa);

// The preview as a plain-text table for a terminal, then the placeholder barcodes left out with their products,
// totals at the end.
QString TextoPrevia(const mesclagem::Previa& previa);

// Why a placeholder barcode's products are not merged, as the preview says it in every form.
QString SituacaoGenerico(const mesclagem::GenericoPrevia& generico);
// Why a group is suspect (its descriptions disagree, `motivo`), and whether it merges all the same; the preview's and
// the run's reports say it alike.
QString SituacaoSuspeito(const QString& motivo, bool mesclado);
QString SituacaoSuspeito(const mesclagem::GrupoPrevia& grupo);
// Why products whose barcodes are one GTIN written differently stay apart; what a wrong check digit asks of the reader.
QString SituacaoEquivalente(const mesclagem::EquivalentePrevia& equivalente);
QString SituacaoDigitoErrado();

// The per-group report's columns and rows (one per group, then one per product of each placeholder barcode left out,
// which stays, and of each equivalent barcode, the reason where a group's "erro:" lines go), for a report that puts
// several previews together.
const QList<ColunaRelatorio>& ColunasPrevia();
QList<QStringList> RegistrosPrevia(const mesclagem::Previa& previa);
// The per-group report as CSV: one line per group and per product of a placeholder barcode, header first.
QByteArray CsvPrevia(const mesclagem::Previa& previa);
// The same report as a workbook, with a second sheet of the totals and the options (`codbar`: the barcode asked for;
// `filtro`: the window's filter text when only the groups it shows are written).
QByteArray PlanilhaPrevia(const mesclagem::Previa& previa, const QString& codbar, const QString& filtro = {});

} // namespace textos
