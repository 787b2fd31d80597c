#pragma once

#include "app/core/regras/Regras.h"

#include <QStringList>

// The store's tables as SQL names them (lower case), taken from the program's own list so that a table added to
// the merge is seen by every test and by the benchmark.

// The item tables whose rows point at a product, in the engine's order: TabelasItens() without mercodbar, which
// holds extra barcodes rather than items.
inline const QStringList& TabelasDeItens()
{
    static const QStringList tabelas = [] {
        QStringList t;
        for (const QString& nome : regras::TabelasItens())
            if (nome.compare(QLatin1String("mercodbar"), Qt::CaseInsensitive) != 0)
                t << nome.toLower();
        return t;
    }();
    return tabelas;
}

// Every table that a run may change: the products, their extra barcodes, their prices, then the item tables.
inline const QStringList& TabelasDaLoja()
{
    static const QStringList tabelas
        = QStringList{QStringLiteral("mercador"), QStringLiteral("mercodbar"), QStringLiteral("itetabpr")} + TabelasDeItens();
    return tabelas;
}
