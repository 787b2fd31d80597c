#pragma once

#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the journal's listing, its undo and the check after a run say to the technician, the same on the terminal and
// in the window.
namespace textos {

// The options of a journalled run as the technician reads them: the barcode box and the boxes ticked.
QString OpcoesDaRodada(const mesclagem::RodadaDiario& rodada);
// The last check of a run in a word or two ("ok", "2 tabelas a conferir"), for the history's list.
QString UltimaVerificacao(const mesclagem::RodadaDiario& rodada);
// The list of runs for the terminal, with how to undo one.
QString TextoRodadas(const QList<mesclagem::RodadaDiario>& rodadas);
// The technician's name of a table the journal covers, then the table's own: "preços (IteTabPr)".
QString NomeTabelaDiario(const QString& tabela);
// One line per problem the check found, each naming its table.
QStringList LinhasVerificacao(const ResultadoVerificacao& verificacao);
// "verificação: ok", the problems found, or why the check was not done.
QStringList TextoVerificacao(const ResultadoVerificacao& verificacao);
// A group the undo left as it was: "codbar (grupo N): reason".
QString TextoRecusa(const mesclagem::Recusa& recusa);
// The terminal's and the window's text of an undo.
QString TextoDesfazer(const mesclagem::ResultadoDesfazer& resultado, bool simulacao);

} // namespace textos
