#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Reading the journal back: the list of runs, the undo of a run or of one group, and the check after a run.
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
    QString opcoes; // the barcode box and the boxes ticked, as the technician reads them
    QString desfecho; // concluída / falhou / cancelada / em andamento
    QString mensagem;
    qint64 mesclados = 0; // groups merged (with duplicates)
    qint64 desfeitos = 0; // of them, undone
    // Every group the run journalled, single products whose filter, colour or size it changed included, and how many
    // of them are undone: what an undo of the whole run still has to do.
    qint64 grupos = 0;
    qint64 gruposDesfeitos = 0;
    QString estado; // aplicada / desfeita em parte / desfeita
};

struct GrupoDiario {
    qint64 ordem = 0;
    QString codbar;
    QString cor;
    QString tamanho;
    qint64 sobrevivente = 0;
    QString duplicados; // codes, comma separated
    bool desfeito = false;
};

// The runs journalled in this database, newest first. Empty when the database has no journal.
QList<RodadaDiario> ListaRodadas(dados::ConexaoPg& conexao);
// The same as text for the terminal.
QString TextoRodadas(const QList<RodadaDiario>& rodadas);
// The merged groups of one run (those with duplicates), in the run's order.
QList<GrupoDiario> GruposDaRodada(dados::ConexaoPg& conexao, qint64 rodada);

struct ResultadoDesfazer {
    qint64 rodada = 0;
    QString codbar; // the one group asked for; empty: the whole run
    int desfeitos = 0; // merged groups (with duplicates) undone now
    int jaDesfeitos = 0; // merged groups found undone already
    QStringList recusados; // "codbar (grupo N): reason", one per group left as it is
    bool verificada = false;
    QStringList verificacao; // orphans found after the undo (empty: ok)
};

// Undoes run `rodada` (groups in reverse order), or only its groups of barcode `codbar`. Each group in a transaction
// of its own; a group in conflict with what happened since is left as it is and reported. `andamento` hears of each
// group done, for a gauge. Throws ErroBanco when the run (or the barcode in it) is not in the journal.
ResultadoDesfazer Desfaz(dados::ConexaoPg& conexao, qint64 rodada, const QString& codbar,
                         const std::function<void(int feitos, int total)>& andamento = {});
// The terminal's and the window's text of an undo.
QString TextoDesfazer(const ResultadoDesfazer& r, bool simulacao);

// The check after a run or an undo, from the journal: no row of the item tables, the price table or mercodbar points
// at a product the run deleted (and that is still gone), and every row the run re-pointed still exists. One line per
// table with what was found; empty when all holds.
QStringList Verifica(dados::ConexaoPg& conexao, qint64 rodada);
// "verificação: ok", or the orphans found.
QStringList TextoVerificacao(const QStringList& achados);

} // namespace mesclagem
