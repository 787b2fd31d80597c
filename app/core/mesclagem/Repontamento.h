#pragma once

#include "app/core/mesclagem/EtapasLote.h"
#include "app/core/mesclagem/Restricoes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

namespace mesclagem {

// The re-pointing of the item tables for a batch, and the deletion of the duplicates' price rows that goes with it:
// two passes while sales go on, the second under each table's lock; groups a table refuses found by halving and left
// out of the batch.
class Repontamento {
public:
    Repontamento(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, EtapasLote& etapas, const Diario* diario);

    // Re-points every item table for the batch, in two passes or, with `duasPassadas` false, in one, each table locked
    // before its rows move. Throws LoteDisputado when a lock of the second pass is not to be had; `esperaCurta`: the
    // batch already met a blocker, and waits for none.
    void reponta(Lote& lote, bool duasPassadas, bool esperaCurta);

    // How long the batch in hand has held sales since its first item table was locked; -1 when it locked none.
    void esqueceRetencao() { retencao_.invalidate(); }
    qint64 retidoMs() const { return retencao_.isValid() ? retencao_.elapsed() : -1; }

private:
    void segundaPassada(Lote& lote, bool esperaCurta);
    void excluiPrecos(const Lote& lote);
    qint64 repontaTabela(const QString& tabela, Lote& lote);
    qint64 repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, Lote& lote);
    qint64 divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote);
    void carregaListas();
    QString repontamento(const QString& tabela, const Lote& lote, const QString& condicao = {});
    qint64 movidas(const dados::Resultado& r) const;
    QString filtroDuplicados(const QString& tabela, const QString& coluna, const Lote& lote);

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    EtapasLote& etapas_;
    const Diario* diario_;
    Restricoes restricoes_;
    // From the first item table locked to the commit: how long the batch in hand held sales.
    QElapsedTimer retencao_;
    bool travarItens_ = true; // the re-pointing in hand locks each item table first
    QSet<qsizetype> ausentes_; // item tables the database lacks, told once per batch
    QHash<QString, QString> tiposCodmer_; // per table: codmer's type where it is mercador's code's, else empty
    // The batch's groups with duplicates and their duplicate lists; read only when a table refuses the batch.
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

} // namespace mesclagem
