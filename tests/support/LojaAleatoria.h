#pragma once

#include "app/core/dados/Dados.h"
#include "referencia/TabelasLoja.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <string>

// Seeded random stores, shared by the tests that compare a run with something else on the same store.

inline QString literalSql(const QVariant& v) { return v.isNull() ? QStringLiteral("null") : QStringLiteral("'") + v.toString() + u'\''; }

// A store with groups of one to five products, colours and sizes null, empty or set, codes of up to seven digits,
// products without barcode, item rows, price rows and extra barcodes already there.
inline QString geraLoja(quint32 semente)
{
    QRandomGenerator gen(semente);
    const int n = 160;
    QList<qint64> codigos;
    for (int i = 0; i < n; ++i)
        codigos << (i < n * 85 / 100 ? 10 + i * 3 + gen.bounded(3) : 1000000 + i * 7);
    QList<qint64> ordem = codigos;
    std::shuffle(ordem.begin(), ordem.end(), gen);

    auto escolhe = [&](const QList<QVariant>& valores) { return valores[gen.bounded(int(valores.size()))]; };
    const QList<QVariant> cores = {QVariant(), QStringLiteral(""), QStringLiteral("A"), QStringLiteral("B")};
    const QList<QVariant> tamanhos = {QVariant(), QStringLiteral(""), QStringLiteral("P"), QStringLiteral("M")};

    QStringList produtos;
    for (qsizetype i = 0; i < ordem.size();) {
        const int tamanho = 1 + gen.bounded(5);
        QVariant codbar = QStringLiteral("789%1").arg(i);
        const int sorte = gen.bounded(20);
        if (sorte == 0)
            codbar = QVariant();
        else if (sorte == 1)
            codbar = QStringLiteral("");
        const QVariant cor = escolhe(cores);
        const QVariant tam = escolhe(tamanhos);
        for (int j = 0; j < tamanho && i < ordem.size(); ++j, ++i) {
            // Most of a barcode's products share colour and size, so that groups form whatever the boxes say.
            const QVariant c = gen.bounded(4) == 0 ? escolhe(cores) : cor;
            const QVariant t = gen.bounded(4) == 0 ? escolhe(tamanhos) : tam;
            produtos << QStringLiteral("(%1,%2,%3,%4,%5)")
                            .arg(ordem[i])
                            .arg(literalSql(codbar), literalSql(c), literalSql(t))
                            .arg(gen.bounded(2));
        }
    }
    QStringList sql = {QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro) values ") + produtos.join(u',')};

    auto algum = [&] { return gen.bounded(30) == 0 ? qint64(999) : codigos[gen.bounded(int(codigos.size()))]; };
    for (const QString& t : TabelasDeItens()) {
        QStringList linhas;
        for (int i = 0; i < n * 2; ++i)
            linhas << QStringLiteral("(%1,%2)").arg(algum()).arg(gen.bounded(100));
        sql << QStringLiteral("insert into %1 (codmer, qua) values ").arg(t) + linhas.join(u',');
    }
    QStringList extras;
    for (int i = 0; i < n / 4; ++i)
        extras << QStringLiteral("('X%1',%2)").arg(i).arg(algum());
    sql << QStringLiteral("insert into mercodbar (codbar, codmer) values ") + extras.join(u',');
    QStringList precos;
    for (int i = 0; i < n; ++i)
        precos << QStringLiteral("(%1,%2,%3)").arg(1 + gen.bounded(3)).arg(algum()).arg(gen.bounded(1000));
    sql << QStringLiteral("insert into itetabpr (codtabpre, codmer, valven) values ") + precos.join(u',');
    return sql.join(QStringLiteral(";\n"));
}

// Every table, every column, in a fixed order: the mercodbar rows by their serial code, so insertion order counts.
inline QStringList DespejaLoja(dados::ConexaoPg& c)
{
    QStringList consultas = {
        QStringLiteral("select * from mercador order by cod"),
        QStringLiteral("select * from mercodbar order by cod"),
        QStringLiteral("select * from itetabpr order by codtabpre, codmer, valven"),
    };
    for (const QString& t : TabelasDeItens())
        if (c.executa(QStringLiteral("select to_regclass($1) is not null"), {t}).texto(0, 0) == u"t")
            consultas << QStringLiteral("select '%1', * from %1 order by cod").arg(t);
    QStringList out;
    for (const QString& sql : consultas) {
        const dados::Resultado r = c.executa(sql);
        for (int i = 0; i < r.linhas(); ++i) {
            QStringList cols;
            for (int j = 0; j < r.colunas(); ++j)
                cols << (r.nulo(i, j) ? QStringLiteral("~") : r.texto(i, j));
            out << cols.join(u'|');
        }
    }
    return out;
}

// The lines that only one side has, a few of each, for a failure that can be read.
inline std::string DiferencasDeLinhas(const QStringList& esperado, const QStringList& obtido)
{
    QStringList out;
    for (const QString& l : esperado)
        if (!obtido.contains(l) && out.size() < 10)
            out << QStringLiteral("- ") + l;
    for (const QString& l : obtido)
        if (!esperado.contains(l) && out.size() < 20)
            out << QStringLiteral("+ ") + l;
    if (out.isEmpty())
        out << QStringLiteral("(same lines, another order)");
    return out.join(u'\n').toStdString();
}
