#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Diario.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

namespace mesclagem {

// The merge engine. The run's groups are numbered on the server in a fixed order; they are merged a batch at a time,
// each batch in one transaction with one set-based statement per step. A batch that cannot go through is rolled back
// and split, down to batches of one group, which run the very same steps: there is no second way to merge a group.
class MotorMesclagem {
public:
    // With `diario`, every batch journals what it changes in its own transaction.
    MotorMesclagem(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador,
                   const Diario* diario = nullptr);
    ~MotorMesclagem();
    MotorMesclagem(const MotorMesclagem&) = delete;
    MotorMesclagem& operator=(const MotorMesclagem&) = delete;

    ResumoMesclagem roda();

    // A batch's size in groups with duplicates and how long it took, in milliseconds.
    using Medida = QPair<qint64, double>;
    // The size of the next batch, from the last batches measured (the last one last), so that a batch ends within
    // `limiteMs`, or, where no batch can, so that its fixed part is half of it. `porGrupo` carries the cost per group
    // (ms; 0: unknown) from one call to the next.
    static qint64 proximoTamanho(const QList<Medida>& medidas, double& porGrupo, qint64 limiteMs, qint64 maximo);

private:
    // What became of a batch that was tried.
    enum class Desfecho { Gravado, Encadeado, Recusado, Bloqueado, Ambiente };

    // What one batch did, reported only once it has committed.
    struct Lote {
        qint64 primeiro = 0;
        QStringList codbars; // for the caption, one per group of the batch
        qint64 duplicados = 0;
        QList<qint64> repontadas;
        QMap<qint64, QStringList> erros; // "erro:" lines by group
        QMap<qint64, QString> recusas; // groups left unmerged, with their line
        QList<GrupoGravado> detalhes; // only when the observer asks for them
        qint64 ultimo() const { return primeiro + codbars.size() - 1; }
    };

    // A group of the run as read from the held grouping: texts as the database's bytes in hex, null for SQL null.
    struct GrupoLido {
        qint64 ordem = 0;
        QString codbar, codpad, codtam;
        qint64 qua = 0;
        qint64 cod = 0;
        QString legenda; // the barcode as text, for the caption
    };
    // A duplicate and its survivor, in a batch's group.
    struct Ligacao {
        qint64 ordem = 0;
        qint64 duplicado = 0;
        qint64 sobrevivente = 0;
    };

    qint64 agrupa();
    QString selecaoGrupos(dados::Parametros& parametros) const;
    qint64 agrupaSemTemporarias();
    qint64 buscaGrupos(qint64 ate);
    const GrupoLido& lido(qint64 ordem) const;
    dados::Resultado executa(const QString& sql, const dados::Parametros& parametros = {});
    QString relacaoGrupos() const;
    QString relacaoMapa() const;
    qint64 fimDoLote(qint64 primeiro, qint64 total);
    void ajustaTamanho(qint64 retidoMs, qint64 loteMs);
    QStringList leCodbars(qint64 primeiro, qint64 ultimo);
    void processa(qint64 primeiro, qint64 ultimo);
    Desfecho tentaLote(qint64 primeiro, qint64 ultimo);
    void mesclaSozinho(qint64 ordem);
    bool mesclaLote(Lote& lote);
    bool mesclaLoteUmaVez(Lote& lote, bool duasPassadas);

    qint64 mapeiaDuplicados(const Lote& lote);
    qint64 substituiSobreviventesAusentes();
    bool encadeado();
    void repontaItens(Lote& lote, bool duasPassadas);
    qint64 repontaTabela(const QString& tabela, Lote& lote);
    qint64 repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, Lote& lote);
    qint64 divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote);
    qint64 tiraRecusados(const Lote& lote);
    void carregaListas();
    void relata(const Lote& lote);
    void atualizaSobreviventes(const Lote& lote);
    bool travaSemEspera(const QString& tabela);
    void segundaPassada(Lote& lote);
    bool esperadoPorQuemTem(const QString& tabela);
    void excluiPrecos();
    QList<GrupoGravado> leDetalhes(const Lote& lote);
    void trava(const QString& tabela);
    void insereCodigosExtras();
    qint64 movidas(const dados::Resultado& r) const;
    QString repontamento(const QString& tabela, const QString& condicao = {});
    QString filtroDuplicados(const QString& tabela, const QString& coluna);

    dados::ConexaoPg& c_;
    const OpcoesMesclagem& opcoes_;
    const Regras regras_;
    ObservadorMesclagem& observador_;
    const Diario* diario_;
    ResumoMesclagem resumo_;
    bool tabelasCriadas_ = false;
    // A role that may not create temporary tables: the working relations are built from what the tool holds.
    bool semTemporarias_ = false;
    QString grupos_;
    QString mapa_;
    QHash<QString, QString> tipos_; // mercador's key columns and their types
    QString codificacao_;
    qint64 lidos_ = 0; // groups brought over from the held grouping
    qint64 totalGrupos_ = 0;
    QList<GrupoLido> gruposLidos_; // from the batch in hand on
    QPair<qint64, qint64> faixa_; // the groups of the batch being tried
    QList<Ligacao> mapaLido_;
    QString duplicadosLote_; // the batch's duplicates as mapped, "1,2,3"
    QHash<QString, QString> tiposCodmer_; // per table: codmer's type where it is mercador's code's, else empty
    QHash<qint64, qint64> substitutos_; // survivors replaced in the batch being tried
    // What the run was doing, for the message of a lost connection.
    QString emAndamento_;
    // A batch already waited the full lock wait for a blocker: its parts wait only briefly, so that finding the
    // blocked group costs no second full wait.
    bool esperaCurta_ = false;
    // The batch size in use, in groups with duplicates, and what the batch before took.
    qint64 tamanho_ = 1;
    bool loteCheio_ = false; // the batch in hand holds tamanho_ groups with duplicates
    int divisoes_ = 0; // times the batch in hand was rolled back and split
    QList<Medida> medidas_;
    bool primeiraMedida_ = true;
    // From the first item table locked to the commit: how long the batch in hand held sales; -1 when it locked none.
    QElapsedTimer retencao_;
    qint64 retidoMs_ = -1;
    bool travarItens_ = true; // the re-pointing in hand locks each item table first
    QSet<qsizetype> ausentes_; // item tables the database lacks, told once per batch
    double porGrupo_ = 0; // ms per group of the last batches that told it; 0 until known
    QList<Medida> medidasLote_; // the same batches, whole
    double porGrupoLote_ = 0;
    // The batch's groups with duplicates and their duplicate lists; read only when a table refuses the batch.
    // The sequences that draw mercodbar's serial codes, found once.
    bool sequenciasLidas_ = false;
    QStringList sequencias_;
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

} // namespace mesclagem
