#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace regras {

// A committed group with duplicates, or one a table refused, as a run's report lists it.
struct GrupoGravado {
    qint64 ordem = 0; // the group's number in the run
    QString codbar;
    QString cor; // null: disregarded, or null in the store
    QString tamanho; // likewise
    qint64 sobrevivente = 0;
    QString descricao; // the survivor's mer
    QList<qint64> duplicados; // merged away, ascending; empty for a refused group
    QStringList codigosExtras; // the extra barcodes added, same order; then an equivalent group's other written forms
    QString descricoesDiferentes; // why its descriptions disagree (Regras::motivoDestoantes); empty when they agree
    bool recusado = false; // left as it was: a table refused its rows (the reason is in erros)
    QStringList erros; // its "erro:" lines
};

// What the engine tells whoever follows a run (the window or the command line).
class ObservadorMesclagem {
public:
    virtual ~ObservadorMesclagem() = default;
    // Number of groups of the run: the gauge's maximum.
    virtual void inicio(int totalGrupos) = 0;
    // The group in hand, counted from 1: the caption "Ref: " + barcode, then the gauge's position.
    virtual void grupo(int ordem, const QString& codbar) = 0;
    // A refused re-pointing statement: "erro:" + table + " " + duplicate list.
    virtual void erro(const QString& linha) = 0;
    // True asks the engine for grupoGravado(): one more statement per batch, so only for who uses it.
    virtual bool querDetalhes() const { return false; }
    // Each committed group with duplicates and each refused group, after its batch commits, in order.
    virtual void grupoGravado(const GrupoGravado&) {}
    // The run's number in the journal, once its row is written and before anything of the store changes: a run that
    // fails later is still undone by that number.
    virtual void diario(qint64 /*rodada*/) {}
};

struct OpcoesMesclagem {
    bool tirarCores = false; // cbCor ticked: colour disregarded
    bool tirarTamanhos = false; // cbTam ticked: size disregarded
    QString codbar; // the barcode box, as typed; empty: every barcode
    bool soParecidos = false; // groups whose descriptions disagree (Regras::destoantes) are refused rather than merged
    bool codigosEquivalentes = false; // barcodes that are one GTIN written differently group together (Regras::chaveCodbar)
    int tamanhoLote = 10000; // at most this many groups with duplicates per batch; single products ride along
    int limiteLoteMs = 500; // batches are sized so that each holds the item tables against sales about this long
        // at most, and its own products four times as long (0: by count only)
    bool diario = true; // journal what the run changes (schema mesclagem), so that it can be undone
    bool desfazCadaLote = false; // a dry run: each batch rolled back once it has been reported, never committed, so that
        // it holds the store no longer than the run's batch would
};

// What the check after a run or an undo found in one table the journal covers.
struct AchadoVerificacao {
    QString tabela;
    qint64 orfas = 0; // rows pointing at a product the run deleted (and that is still gone)
    qint64 faltam = 0; // rows the run re-pointed that no longer exist
    bool foraDaLista = false; // a table with a codmer the run does not re-point: its rows were left where they were
    qint64 naoVoltaram = 0; // mercador: products of undone groups that are not there under their own code
};

// The check after a run or an undo, from the journal.
struct ResultadoVerificacao {
    bool feita = false;
    QString motivo; // why it was not done (the check was stopped or its connection lost)
    QList<AchadoVerificacao> achados; // one per table with something found, in the tables' order; empty: all holds
    qint64 duracaoMs = -1; // how long the check took; -1: not timed
};

struct ResumoMesclagem {
    int grupos = 0; // groups of the run (the gauge's maximum)
    int comDuplicados = 0; // of them, groups of two products or more, as grouped
    int gravados = 0; // groups committed: groups go in order, so these are groups 1 to gravados
    int mesclados = 0; // groups with duplicates merged (committed, refused ones left out)
    int duplicados = 0; // products merged away
    int codigosExtras = 0; // rows appended to mercodbar
    int linhasErro = 0; // "erro:" lines
    int gruposRecusados = 0; // groups left unmerged because a table refused to re-point their rows
    int suspeitos = 0; // groups committed or refused whose descriptions disagree (Regras::destoantes)
    int genericos = 0; // placeholder barcodes (Regras::genericos) a whole run left out, their products untouched
    QList<qint64> repontadas; // rows re-pointed, per item table in TabelasItens() order
    qint64 precos = -1; // price rows deleted, and survivors whose filter changed: counted from the journal after a
    qint64 filtros = -1; // journalled run; negative when not known
    qint64 rodada = 0; // the run's number in the journal; 0 without journal
    ResultadoVerificacao verificacao; // the check after the run
};

// A run stopped through ConexaoPg::interrompe(): the groups up to resumo.gravados are merged, the rest untouched.
class MesclagemInterrompida : public dados::ErroInterrompido {
public:
    MesclagemInterrompida(const dados::ErroInterrompido& causa, const ResumoMesclagem& resumo)
        : dados::ErroInterrompido(causa), resumo_(resumo)
    {}
    const ResumoMesclagem& resumo() const { return resumo_; }

private:
    ResumoMesclagem resumo_;
};

} // namespace regras
