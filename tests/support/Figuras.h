#pragma once

// Reading back what a person reads of a run: a workbook through a real reader, and the figures of a summary by
// their names, so that the window's, the command line's, the log's, the history's and the workbook's compare.

#include "app/core/regras/Regras.h"
#include "app/core/textos/Textos.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// A workbook read back by a real reader (openpyxl, under Debian's own python): per sheet its name, whether the header
// is bold, the frozen cell, the autofilter and every cell as [type, value] ("s" text, "n" number, null blank).
inline QJsonArray lePlanilha(const QString& arquivo)
{
    static const char* leitor = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
folhas = []
for ws in wb.worksheets:
    linhas = [[None if c.value is None else [c.data_type, c.value] for c in row] for row in ws.iter_rows()]
    folhas.append({"nome": ws.title, "negrito": all(c.font.bold for c in ws[1] if c.value is not None),
                   "congelada": ws.freeze_panes, "filtro": ws.auto_filter.ref, "linhas": linhas})
print(json.dumps(folhas))
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(leitor), arquivo});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// The totals' sheet as name → [type, value] of its second column.
inline QMap<QString, QJsonArray> ValoresDosTotais(const QJsonObject& folha)
{
    QMap<QString, QJsonArray> valores;
    for (const QJsonValue& linha : folha[QStringLiteral("linhas")].toArray()) {
        const QJsonArray r = linha.toArray();
        if (r.size() >= 2 && !r[0].isNull() && !r[1].isNull())
            valores[r[0].toArray().at(1).toString().trimmed()] = r[1].toArray();
    }
    return valores;
}

// The figures a person reads of a run or an undo, each by its one name: "name" → "value", from "name: value" lines,
// and the two a line of --diario holds apart by four blanks; --diario's "Desfeitos" is the undo's groups undone.
inline QMap<QString, QString> Figuras(const QString& texto)
{
    namespace nomes = textos::nomes;
    static const QStringList conhecidos = [] {
        QStringList n = {nomes::CodigosExaminados, nomes::GruposMesclados, nomes::ProdutosExcluidos,
                         nomes::Filtros,           nomes::GruposDesfeitos, QStringLiteral("Desfeitos")};
        for (const QString& t : regras::Regras::tabelasItens())
            n << textos::TituloTabela(t);
        return n;
    }();
    QMap<QString, QString> figuras;
    for (const QString& linha : texto.split(u'\n'))
        for (const QString& parte : linha.split(QStringLiteral("    "), Qt::SkipEmptyParts)) {
            const QString p = parte.trimmed();
            const qsizetype dois = p.indexOf(QStringLiteral(": "));
            if (dois > 0 && conhecidos.contains(p.left(dois)))
                figuras[p.left(dois) == QStringLiteral("Desfeitos") ? nomes::GruposDesfeitos : p.left(dois)] = p.mid(dois + 2);
        }
    return figuras;
}

// The same figures from a workbook's totals, its numbers read as numbers and written as a person reads them.
inline QMap<QString, QString> FigurasDaPlanilha(const QString& arquivo)
{
    const QJsonArray folhas = lePlanilha(arquivo);
    EXPECT_EQ(folhas.size(), 2);
    QString texto;
    const QMap<QString, QJsonArray> valores = ValoresDosTotais(folhas.last().toObject());
    for (auto it = valores.cbegin(); it != valores.cend(); ++it)
        texto += QStringLiteral("%1: %2\n")
                     .arg(it.key(),
                          it.value().at(0).toString() == QStringLiteral("n") ? textos::Numero(qint64(it.value().at(1).toDouble()))
                                                                             : it.value().at(1).toString());
    return Figuras(texto);
}
