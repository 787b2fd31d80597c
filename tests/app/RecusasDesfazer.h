#pragma once

#include "app/core/diario/Desfaz.h"
#include "app/core/textos/TextosDiario.h"

#include <QStringList>

// The groups an undo left as they were, as the technician reads them.
inline QStringList recusas(const mesclagem::ResultadoDesfazer& r)
{
    QStringList linhas;
    for (const mesclagem::Recusa& recusa : r.recusados)
        linhas << textos::TextoRecusa(recusa);
    return linhas;
}

// Rows as a multiset: equal rows of a table without key may come back in another physical order.
inline QStringList ordenadas(QStringList linhas)
{
    linhas.sort();
    return linhas;
}
