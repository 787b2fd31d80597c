#include "app/core/execucao/RelatorioExecucao.h"

#include "app/core/textos/Csv.h"

QByteArray CsvExecucao(const QList<GrupoGravado>& grupos, bool simulacao)
{
    QList<QStringList> registros = {{QStringLiteral("codigo_barras"), QStringLiteral("cor"), QStringLiteral("tamanho"),
                                     QStringLiteral("fica"), QStringLiteral("descricao"), QStringLiteral("saem"),
                                     QStringLiteral("codigos_extras"), QStringLiteral("erros"), QStringLiteral("situacao")}};
    for (const GrupoGravado& g : grupos) {
        QStringList codigos;
        for (qint64 d : g.duplicados)
            codigos << QString::number(d);
        QString situacao = g.recusado ? QStringLiteral("recusado") : QStringLiteral("mesclado");
        // A simulation's file may be read long after, beside a real run's: it must not read as done.
        if (simulacao)
            situacao.prepend(QStringLiteral("seria "));
        registros << QStringList{g.codbar,
                                 g.cor,
                                 g.tamanho,
                                 QString::number(g.sobrevivente),
                                 g.descricao,
                                 codigos.join(u','),
                                 g.codigosExtras.join(u','),
                                 g.erros.join(u'\n'),
                                 situacao};
    }
    return ArquivoCsv(registros);
}
