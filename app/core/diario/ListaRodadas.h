#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QString>

// Reading the journal back for the technician: the runs, and the groups of one run.
namespace mesclagem {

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
ContagemRodada ContaRodada(dados::ConexaoPg& conexao, qint64 rodada);

// The runs journalled in this database, newest first. Empty when the database has no journal.
QList<RodadaDiario> ListaRodadas(dados::ConexaoPg& conexao);
// The merged groups of one run (those with duplicates), in the run's order.
QList<GrupoDiario> GruposDaRodada(dados::ConexaoPg& conexao, qint64 rodada);

} // namespace mesclagem
