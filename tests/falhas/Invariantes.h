#pragma once

#include "app/core/dados/Dados.h"
#include "tests/support/Apoio.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// What must hold after a run, whatever stopped it: every group merged whole or untouched, no row left pointing at
// a product that the run deleted, no extra barcode appended twice, and no item row lost.
class Invariantes {
public:
    // Reads the groups (products sharing a barcode) and the row counts before the run.
    explicit Invariantes(dados::ConexaoPg& conexao);

    // Products that the test itself deleted or added to the item tables meanwhile, so that the counts still add up.
    void removidoPorOutraSessao(qint64 codigo) { removidos_.insert(codigo); }
    void itensDeOutraSessao(qint64 quantos) { itensExtras_ += quantos; }

    // Every violation found, one line each; empty when all holds.
    QStringList violacoes(dados::ConexaoPg& conexao) const;
    // The journal against the store: every product of the snapshot that is gone has its journal row, no journalled
    // product is still there, every journalled re-pointed row points at its group's survivor, and no journal row
    // lacks its group. Empty when all holds.
    QStringList violacoesDoDiario(dados::ConexaoPg& conexao) const;
    // Groups of the snapshot that are still not merged.
    int gruposPendentes(dados::ConexaoPg& conexao) const;

    int grupos() const { return int(grupos_.size()); }
    // The codes of each group, ascending, keyed by barcode.
    const QMap<QString, QList<qint64>>& mapa() const { return grupos_; }

    // A store of `grupos` groups of two to four products, with rows in every item table, the price table and
    // mercodbar for each product, and a few products without duplicate.
    static QString carga(int grupos);
    static QString codbarDoGrupo(int grupo);
    static qint64 itensTotais(dados::ConexaoPg& conexao);

private:
    QMap<QString, QList<qint64>> grupos_;
    qint64 itens_ = 0;
    qint64 itensExtras_ = 0;
    QSet<qint64> removidos_;
};
