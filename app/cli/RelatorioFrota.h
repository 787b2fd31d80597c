#pragma once

#include "app/core/execucao/Execucao.h"

#include <QByteArray>
#include <QString>

#include <vector>

// How one store of a chain ended.
enum class FimLoja {
    NaoIniciada, // the chain was stopped before its turn: nothing was done there
    Concluida,
    Recusas, // completed, with groups a table refused
    Verificacao, // completed, but its check found rows out of place or could not run
    Falhou,
    Interrompida,
    Pulada, // --continuar: its last journalled run completed with the same options
    NadaAMesclar, // nothing with duplicates, nothing the survivor update would change: no run, no journal
};

struct ResultadoLoja {
    QString rotulo;
    FimLoja fim = FimLoja::NaoIniciada;
    execucao::Desfecho desfecho;
    QString registro; // the run log's file
    qint64 rodada = 0; // the journal's run (for a skipped store, the completed one)
    qint64 ms = 0;
    int mesclados = 0; // groups with duplicates committed
    int recusados = 0;
};

FimLoja FimDe(const execucao::Desfecho& desfecho);
// The store's outcome in a few lines, as it ends.
QString TextoLoja(const ResultadoLoja& r, bool simulacao);
// The chain's summary at the end: the stores by outcome.
QString TextoResumoFrota(const std::vector<ResultadoLoja>& resultados, bool simulacao, bool previa);
// One report of the whole chain (workbook or CSV by the file's name): every group row with its store first, and a
// totals sheet of one row per store.
QByteArray RelatorioFrota(const std::vector<ResultadoLoja>& resultados, const QString& arquivo, bool simulacao, bool previa);
// With a CSV report, the totals of one row per store go to a file of their own beside it (ArquivoTotaisCsv: the
// report's name with "-lojas" before its extension).
QByteArray TotaisFrotaCsv(const std::vector<ResultadoLoja>& resultados, bool simulacao);
QString ArquivoTotaisCsv(const QString& arquivo);
