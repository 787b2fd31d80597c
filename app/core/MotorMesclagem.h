#pragma once

#include "app/core/Dados.h"
#include "app/core/Diario.h"
#include "app/core/Mesclagem.h"
#include "app/core/Regras.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QStringList>

namespace mesclagem {

// The merge engine. The run's groups are numbered on the server in a fixed order; they are merged a batch at a time,
// each batch in one transaction with one set-based statement per step. A batch that cannot go through is rolled back
// and split, down to batches of one group, which run the very same steps: there is no second way to merge a group.
class MotorMesclagem {
public:
    // With `diario`, every batch journals what it changes in its own transaction.
    MotorMesclagem(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador, const Diario* diario = nullptr);
    ~MotorMesclagem();
    MotorMesclagem(const MotorMesclagem&) = delete;
    MotorMesclagem& operator=(const MotorMesclagem&) = delete;

    ResumoMesclagem roda();

private:
    // The steps of a batch, in the order they run; the gauge may move after each (the item tables count one each).
    enum class Passo { Mapa, Substitutos, Encadeamento, Itens, Duplicados, Precos, Sobreviventes, CodigosExtras, Fim };
    // What became of a batch that was tried.
    enum class Desfecho { Gravado, Encadeado, Recusado, Bloqueado, Ambiente };

    // What one batch did, reported only once it has committed.
    struct Lote {
        qint64 primeiro = 0;
        QStringList codbars; // for the caption, one per group of the batch
        qint64 duplicados = 0;
        QList<qint64> repontadas;
        QMap<qint64, QStringList> erros; // "erro:" lines by group
        QMap<qint64, QString> recusas;   // groups left unmerged, with their line
        qint64 ultimo() const { return primeiro + codbars.size() - 1; }
    };

    qint64 agrupa();
    qint64 fimDoLote(qint64 primeiro, qint64 total);
    QStringList leCodbars(qint64 primeiro, qint64 ultimo);
    void processa(qint64 primeiro, qint64 ultimo);
    Desfecho tentaLote(qint64 primeiro, qint64 ultimo);
    void mesclaSozinho(qint64 ordem);
    bool mesclaLote(Lote& lote);

    qint64 mapeiaDuplicados(const Lote& lote);
    qint64 substituiSobreviventesAusentes();
    bool encadeado();
    void repontaItens(Lote& lote);
    qint64 repontaTabela(const QString& tabela, Lote& lote);
    qint64 repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, Lote& lote);
    qint64 divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote);
    qint64 tiraRecusados(const Lote& lote);
    void carregaListas();
    void relata(const Lote& lote);
    void trava(const QString& tabela);
    QString repontamento(const QString& tabela, const QString& condicao = {}) const;

    void passo(const Lote& lote, Passo p, int tabela = 0);
    void anuncia(qint64 ordem, const QString& codbar);

    dados::ConexaoPg& c_;
    const OpcoesMesclagem& opcoes_;
    const Regras regras_;
    ObservadorMesclagem& observador_;
    const Diario* diario_;
    ResumoMesclagem resumo_;
    bool tabelasCriadas_ = false;
    qint64 anunciado_ = 0;     // the highest ordinal handed to observador_.grupo
    qint64 ultimoAnuncio_ = 0; // the ordinal of the latest call, which is what the caption shows
    QElapsedTimer relogio_;
    // What the run was doing, for the message of a lost connection.
    QString emAndamento_;
    // A batch already waited the full lock wait for a blocker: its parts wait only briefly, so that finding the
    // blocked group costs no second full wait.
    bool esperaCurta_ = false;
    // The batch's groups with duplicates and their duplicate lists; read only when a table refuses the batch.
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

} // namespace mesclagem
