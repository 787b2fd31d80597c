#pragma once

#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/textos/Textos.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the journal's listing, its undo and the check after a run say to the technician, the same on the terminal and
// in the window.
namespace textos {

// The options of a journalled run as the technician reads them: the barcode box and the boxes ticked.
QString OpcoesDaRodada(const diario::RodadaDiario& rodada);
// The last check of a run in a word or two ("ok", "2 tabelas a conferir"), for the history's list.
QString UltimaVerificacao(const diario::RodadaDiario& rodada);
// The title of the history's list of the groups of run `rodada`: `mostrados` of them read so far, of `encontrados`
// (-1: still being counted) that have `filtro` in their barcode, or of all of the run's without a filter; `todos`: none
// is left to read (and none read yet, without it: they are being read).
QString GruposMostrados(const diario::RodadaDiario& rodada, qint64 mostrados, qint64 encontrados, const QString& filtro, bool todos);
// The history's first question before undoing run `rodada`: what of it goes back.
QString PerguntaDesfazerRodada(const diario::RodadaDiario& rodada);
// The same before undoing the barcode of group `escolhido` of run `rodada`, whose groups not undone yet are `doCodbar`.
QString PerguntaDesfazerCodbar(qint64 rodada, const diario::GrupoDiario& escolhido, const QList<diario::GrupoDiario>& doCodbar);
// The history's line after an undo: how many groups went back, and what to look at in its summary.
QString SituacaoDesfazer(const diario::ResultadoDesfazer& resultado);
// The columns of the list of runs, the same in the history window and on the terminal, and one run's text in each.
enum ColunaRodada {
    RodadaNumero,
    RodadaInicio,
    RodadaFim,
    RodadaUsuario,
    RodadaMaquina,
    RodadaOpcoes,
    RodadaDesfecho,
    RodadaMesclados,
    RodadaDesfeitos,
    RodadaEstado,
    RodadaVerificacao
};
const QStringList& ColunasRodadas();
QString CampoRodada(const diario::RodadaDiario& rodada, int coluna);
// An undo's progress: the run's journalled barcodes gone through so far.
QString AndamentoDesfazer(qint64 feitos, qint64 total);
// The list of runs for the terminal, every column of the history window, with how to undo one.
QString TextoRodadas(const QList<diario::RodadaDiario>& rodadas);
// The technician's name of a table the journal covers, then the table's own: "preços (IteTabPr)".
QString NomeTabelaDiario(const QString& tabela);
// One line per problem the check found, each naming its table.
QStringList LinhasVerificacao(const regras::ResultadoVerificacao& verificacao);
// "verificação: ok", the problems found, or why the check was not done.
QStringList TextoVerificacao(const regras::ResultadoVerificacao& verificacao, Leitor leitor = Leitor::Terminal);
// A group the undo left as it was: "codbar (grupo N): reason".
QString TextoRecusa(const diario::Recusa& recusa);
// The terminal's and the window's text of an undo.
QString TextoDesfazer(const diario::ResultadoDesfazer& resultado, bool simulacao, Leitor leitor = Leitor::Terminal);

} // namespace textos
