#pragma once

#include "app/core/mesclagem/EtapasLote.h"
#include "app/core/mesclagem/Restricoes.h"

#include <QElapsedTimer>
#include <QMap>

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
    Repontamento(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, EtapasLote& etapas, regras::TabelasDaRodada& tabelas,
                 const Escrita& escrita);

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
    QString travaERepontaEscritas(const QList<regras::TabelaLoja*>& ordem, Lote& lote, bool esperaCurta);
    void excluiPrecos(const Lote& lote, bool duasPassadas, const QString& condicao = {});
    QList<regras::TabelaLoja*> ordemDaSegundaPassada();
    void repontaEscritas(const QList<regras::TabelaLoja*>& tabelas, Lote& lote);
    void repontaNosEnderecos(const QMap<int, QStringList>& enderecos, Lote& lote);
    void primeiraPassada(Lote& lote);
    qint64 repontaTabela(const regras::TabelaLoja& tabela, Lote& lote, const QString& enderecos = {});
    qint64 repontaFaixa(const regras::TabelaLoja& tabela, qsizetype de, qsizetype ate, Lote& lote);
    qint64 divideFaixa(const regras::TabelaLoja& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote);
    void carregaListas();
    QString repontamento(const regras::TabelaLoja& tabela, const Lote& lote, const QString& condicao = {}, bool porEndereco = false);

    QString filtroDuplicados(const regras::TabelaLoja& tabela, const Lote& lote);

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    EtapasLote& etapas_;
    regras::TabelasDaRodada& tabelas_;
    const Escrita& escrita_;
    Restricoes restricoes_;
    // From that lock to the commit.
    QElapsedTimer retencao_;
    bool travarItens_ = true; // the re-pointing in hand locks each item table first
    bool precosPorLer_ = false; // the batch's price rows were deleted by address: those written since are still to find
    // The batch's groups with duplicates and their duplicate lists; read only when a table refuses the batch.
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

} // namespace mesclagem
