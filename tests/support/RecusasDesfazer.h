#pragma once

#include "app/core/diario/Desfaz.h"
#include "app/core/textos/TextosDiario.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

// The groups an undo left as they were, as the technician reads them.
inline QStringList recusas(const diario::ResultadoDesfazer& r)
{
    QStringList linhas;
    for (const diario::Recusa& recusa : r.recusados)
        linhas << textos::TextoRecusa(recusa);
    return linhas;
}

// Rows as a multiset: equal rows of a table without key may come back in another physical order.
inline QStringList ordenadas(QStringList linhas)
{
    linhas.sort();
    return linhas;
}

// The check's text without its time, which differs from one check to the next; the time must be on its first line.
inline QStringList verificacaoSemTempo(const regras::ResultadoVerificacao& v)
{
    static const QRegularExpression tempo(QStringLiteral(" \\(\\d+,\\d s\\)"));
    QStringList linhas = textos::TextoVerificacao(v);
    if (!linhas.isEmpty()) {
        EXPECT_TRUE(linhas.first().contains(tempo)) << linhas.first().toStdString();
        linhas.first().remove(tempo);
    }
    return linhas;
}
