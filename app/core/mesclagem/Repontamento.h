#pragma once

#include "app/core/mesclagem/EtapasLote.h"
#include "app/core/mesclagem/Restricoes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

namespace mesclagem {

// The rows inserted into each item table, in the list's order, as the server's statistics count them (other sessions'
// reach them within about a second of their commit); 0 for a table the database lacks.
QList<qint64> InseridasNosItens(dados::ConexaoPg& c);
// The item tables' positions in the order of the rows inserted into each from `antes` to `agora`, fewest first; ties
// keep the list's order, and the last table stays last.
QList<qsizetype> OrdemPorEscritas(const QList<qint64>& antes, const QList<qint64>& agora);

// The re-pointing of the item tables for a batch, and the deletion of the duplicates' price rows that goes with it:
// two passes while sales go on, the second under each table's lock; groups a table refuses found by halving and left
// out of the batch.
class Repontamento {
public:
    Repontamento(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, EtapasLote& etapas, const diario::Diario* diario);

    // Re-points every item table for the batch, in two passes or, with `duasPassadas` false, in one, each table locked
    // before its rows move. Throws LoteDisputado when a lock of the second pass is not to be had; `esperaCurta`: the
    // batch already met a blocker, and waits for none.
    void reponta(Lote& lote, bool duasPassadas, bool esperaCurta);
    // Reads once, for the whole run, where the rows of its duplicates stand in the item tables without an index on
    // codmer, for the first passes to go straight there.
    void leEnderecos();

    // How long the batch in hand has held sales: since it locked the first item table the store was seen inserting
    // into (with none seen, the last one); -1 when it locked none.
    void esqueceRetencao() { retencao_.invalidate(); }
    qint64 retidoMs() const { return retencao_.isValid() ? retencao_.elapsed() : -1; }

private:
    void segundaPassada(Lote& lote, bool esperaCurta);
    void excluiPrecos(const Lote& lote, bool duasPassadas, const QString& condicao = {});
    // The price table's place among the addresses read ahead, after the item tables'.
    static qsizetype IndicePrecos() { return regras::Regras::tabelasItens().size(); }
    QList<qsizetype> ordemDaSegundaPassada();
    void repontaEscritas(const QList<qsizetype>& indices, Lote& lote);
    void primeiraPassada(Lote& lote);
    qint64 repontaTabela(const QString& tabela, Lote& lote, const QString& enderecos = {});
    qint64 repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, Lote& lote);
    qint64 divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote);
    void carregaListas();
    QString repontamento(const QString& tabela, const Lote& lote, const QString& condicao = {}, bool porEndereco = false);
    qint64 movidas(const dados::Resultado& r) const;
    QString filtroDuplicados(const QString& tabela, const QString& coluna, const Lote& lote);
    QString tipoCodmer(const QString& tabela);
    bool indexada(const QString& tabela);

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    EtapasLote& etapas_;
    const diario::Diario* diario_;
    Restricoes restricoes_;
    // From that lock to the commit.
    QElapsedTimer retencao_;
    bool travarItens_ = true; // the re-pointing in hand locks each item table first
    QSet<qsizetype> ausentes_; // item tables the database lacks, told once per batch
    QList<qint64> inseridasNoInicio_; // per item table: rows inserted before the run's first second pass, as counted then
    QList<qint64> escritasNaRodada_; // per item table: rows inserted since then, as of this batch
    QHash<QString, QString> tiposCodmer_; // per table: codmer's type where it is mercador's code's, else empty
    QHash<QString, bool> indexadas_; // per table: whether an index leads with codmer
    QSet<qsizetype> enderecos_; // item tables (and IndicePrecos) whose rows of the run's duplicates were read ahead, by address
    bool precosPorLer_ = false; // the batch's price rows were deleted by address: those written since are still to find
    // The batch's groups with duplicates and their duplicate lists; read only when a table refuses the batch.
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

} // namespace mesclagem
