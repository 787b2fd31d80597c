#pragma once

#include "app/core/regras/Regras.h"

#include <QStringList>

// The store's tables as SQL names them (lower case), taken from the program's own list so that a table added to
// the merge is seen by every test and by the benchmark.

// The item tables whose rows point at a product, in the engine's order (regras::loja::TabelasDeItens()).
inline const QStringList& TabelasDeItens()
{
    static const QStringList tabelas = [] {
        QStringList t;
        for (const QString& nome : regras::loja::TabelasDeItens())
            t << regras::loja::Dobrado(nome);
        return t;
    }();
    return tabelas;
}

// Every table that a run may change: the products, their extra barcodes, their prices, then the item tables.
inline const QStringList& TabelasDaLoja()
{
    static const QStringList tabelas = QStringList{regras::loja::Produtos, regras::loja::Dobrado(regras::loja::CodigosExtras),
                                                   regras::loja::Dobrado(regras::loja::Precos)}
        + TabelasDeItens();
    return tabelas;
}
