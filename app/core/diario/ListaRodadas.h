#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QString>

// Reading the journal back for the technician: the runs, and the groups of one run.
namespace diario {

// What an undo can do with a run's state.
inline const QString EstadoAplicada = QStringLiteral("aplicada");
inline const QString EstadoDesfeitaEmParte = QStringLiteral("desfeita em parte");
inline const QString EstadoDesfeita = QStringLiteral("desfeita");

struct RodadaDiario {
    qint64 id = 0;
    QString inicio;
    QString fim;
    QString usuarioBanco;
    QString usuarioSistema;
    QString maquina;
    QString versao;
    QString codbar; // the barcode box; null: every barcode
    bool tirarCores = false;
    bool tirarTamanhos = false;
    bool soParecidos = false; // groups of unlike descriptions left out
    bool codigosEquivalentes = false; // one GTIN's written forms joined
    QString desfecho; // concluída / falhou / cancelada / em andamento
    QString mensagem;
    qint64 mesclados = 0; // groups merged (with duplicates)
    qint64 desfeitos = 0; // of them, undone
    // Every group the run journalled, single products whose filter, colour or size it changed included, and how many
    // of them are undone: what an undo of the whole run still has to do.
    qint64 grupos = 0;
    qint64 gruposDesfeitos = 0;
    QString estado; // aplicada / desfeita em parte / desfeita
    // The last check after the run or an undo of it: when (empty: never, as for a run of an older journal), and the
    // tables with something found (-1: the check did not finish).
    QString verificacaoEm;
    qint64 verificacaoAchados = -1;
};

struct GrupoDiario {
    qint64 ordem = 0;
    QString codbar;
    QString cor;
    QString tamanho;
    qint64 sobrevivente = 0;
    QString duplicados; // codes, comma separated
    QString descricao; // the survivor's description as the store has it now; null when it is gone
    bool desfeito = false;
};

// What a run deleted and changed besides the groups, as its summary shows it.
struct ContagemRodada {
    qint64 precos = 0; // price rows deleted
    qint64 filtros = 0; // products whose filter the run changed
};
// `aposParada`: read even after the connection was told to stop, for the summary of what a stopped run committed.
ContagemRodada ContaRodada(dados::ConexaoPg& conexao, qint64 rodada, bool aposParada = false);

// The runs journalled in this database, newest first. Empty when the database has no journal.
QList<RodadaDiario> ListaRodadas(dados::ConexaoPg& conexao);
// The merged groups of one run (those with duplicates), in the run's order.
QList<GrupoDiario> GruposDaRodada(dados::ConexaoPg& conexao, qint64 rodada);

// A page of the merged groups of run `rodada` in the run's order: those after group `depoisDe`, at most `limite`; with
// `contem`, only those whose barcode contains it (the store's bytes, compared on the server).
QList<GrupoDiario> PaginaDeGrupos(dados::ConexaoPg& conexao, qint64 rodada, const QString& contem, qint64 depoisDe, int limite);
// How many merged groups of run `rodada` have a barcode containing `contem`.
qint64 ContaGrupos(dados::ConexaoPg& conexao, qint64 rodada, const QString& contem);
// The merged groups of barcode `codbar` in run `rodada` not undone yet: what an undo of that barcode takes back.
QList<GrupoDiario> GruposDoCodbar(dados::ConexaoPg& conexao, qint64 rodada, const QString& codbar);

// The counts a run's row keeps, so that the listing reads one row per run, recounted from the journal for the run
// `rodada` (an SQL expression) as the assignments of an update of the run's row: written when the run closes and once
// when an older journal is converted. A run that never closed (still going, or died) is counted live.
QString Recontagem(const QString& rodada);
// The kept counts of run `rodada` after an undo has marked `grupos` of its groups undone, `mesclados` of them with
// duplicates; in the undo's transaction. A run without kept counts is left to be counted live.
void SomaDesfeitos(dados::ConexaoPg& conexao, qint64 rodada, qint64 grupos, qint64 mesclados);

} // namespace diario
