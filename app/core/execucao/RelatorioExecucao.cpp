#include "app/core/execucao/RelatorioExecucao.h"

#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"

namespace {

const QList<ColunaRelatorio>& Colunas()
{
    static const QList<ColunaRelatorio> colunas = {
        {QStringLiteral("codigo_barras"), QStringLiteral("Código de barras"), false},
        {QStringLiteral("cor"), QStringLiteral("Cor"), false},
        {QStringLiteral("tamanho"), QStringLiteral("Tamanho"), false},
        {QStringLiteral("fica"), QStringLiteral("Fica"), false},
        {QStringLiteral("descricao"), QStringLiteral("Descrição"), false},
        {QStringLiteral("saem"), QStringLiteral("Saem"), false},
        {QStringLiteral("codigos_extras"), QStringLiteral("Códigos extras"), false},
        {QStringLiteral("erros"), QStringLiteral("Erros"), false},
        {QStringLiteral("situacao"), QStringLiteral("Situação"), false},
    };
    return colunas;
}

QList<QStringList> Registros(const QList<GrupoGravado>& grupos, bool simulacao)
{
    QList<QStringList> registros;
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
                                 codigos.join(SeparadorLista),
                                 g.codigosExtras.join(SeparadorLista),
                                 g.erros.join(u'\n'),
                                 situacao};
    }
    return registros;
}

} // namespace

QByteArray CsvExecucao(const QList<GrupoGravado>& grupos, bool simulacao)
{
    return CsvRelatorio(Colunas(), Registros(grupos, simulacao));
}

QByteArray PlanilhaExecucao(const QList<GrupoGravado>& grupos, bool simulacao, const ResumoMesclagem& resumo,
                            const OpcoesMesclagem& opcoes)
{
    QStringList totais = textos::Resumo(resumo, simulacao, -1).split(u'\n');
    totais << QString() << textos::LinhasOpcoes(opcoes.tirarCores, opcoes.tirarTamanhos, opcoes.codbar);
    return ArquivoPlanilha({FolhaRelatorio(Colunas(), Registros(grupos, simulacao)), FolhaTotais(QStringLiteral("Totais"), totais)});
}
