/*
 * Turns the groups a run committed or had refused into a report, either as CSV or as a workbook.
 * Both formats take their columns from ColunasExecucao and their rows from RegistrosExecucao, so
 * they show the same data; the workbook adds a sheet with the totals and options.
 */
#include "app/core/execucao/RelatorioExecucao.h"

#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosPrevia.h"

using regras::GrupoGravado;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;
using textos::ArquivoPlanilha;
using textos::ColunaDoGrupo;
using textos::ColunaRelatorio;
using textos::CsvRelatorio;
using textos::FolhaRelatorio;
using textos::FolhaTotais;
using textos::ListaCodigos;
using textos::SeparadorLista;
using textos::SituacaoSuspeito;

namespace execucao {

// Built once, on the first call, and shared by reference afterwards. The order here must match the
// order of the values in RegistrosExecucao, since rows are plain string lists matched to columns
// by position.
const QList<ColunaRelatorio>& ColunasExecucao()
{
    static const QList<ColunaRelatorio> colunas = [] {
        QList<ColunaRelatorio> c;
        for (const char* nome : {"codigo_barras", "cor", "tamanho", "fica", "descricao", "saem", "codigos_extras", "descricoes_diferentes",
                                 "erros", "situacao"})
            c << ColunaDoGrupo(QString::fromLatin1(nome));
        return c;
    }();
    return colunas;
}

// Gives one row per group, in the order received; an empty list gives no rows. A refused group in
// a simulation reads "seria recusado", a merged one in a real run "mesclado".
QList<QStringList> RegistrosExecucao(const QList<GrupoGravado>& grupos, bool simulacao)
{
    QList<QStringList> registros;
    for (const GrupoGravado& g : grupos) {
        QString situacao = g.recusado ? QStringLiteral("recusado") : QStringLiteral("mesclado");
        // A simulation's file may be read long after, beside a real run's: it must not read as done.
        if (simulacao)
            situacao.prepend(QStringLiteral("seria "));
        // Ten values for the ten columns. The differing descriptions stay blank when there are
        // none, and several errors share one cell, separated by line breaks.
        registros << QStringList{g.codbar,
                                 g.cor,
                                 g.tamanho,
                                 QString::number(g.sobrevivente),
                                 g.descricao,
                                 ListaCodigos(g.duplicados),
                                 g.codigosExtras.join(SeparadorLista),
                                 g.descricoesDiferentes.isEmpty() ? QString() : SituacaoSuspeito(g.descricoesDiferentes, !g.recusado),
                                 g.erros.join(u'\n'),
                                 situacao};
    }
    return registros;
}

QByteArray CsvExecucao(const QList<GrupoGravado>& grupos, bool simulacao)
{
    return CsvRelatorio(ColunasExecucao(), RegistrosExecucao(grupos, simulacao));
}

QByteArray PlanilhaExecucao(const QList<GrupoGravado>& grupos, bool simulacao, const ResumoMesclagem& resumo, const OpcoesMesclagem& opcoes,
                            bool parada)
{
    // The stopped summary applies only to a real run, because a stopped simulation has nothing
    // committed to list. The duration is passed as -1, the value for a time that is not known. The
    // text is split so that each line becomes an entry of the totals sheet.
    QStringList totais = (parada && !simulacao ? textos::ResumoParada(resumo, -1) : textos::Resumo(resumo, simulacao, -1)).split(u'\n');
    totais << QString() << textos::LinhasOpcoes(opcoes.tirarCores, opcoes.tirarTamanhos, opcoes.codbar);
    // These two options are listed only when they are on, unlike the ones handed to LinhasOpcoes
    // above.
    if (opcoes.soParecidos)
        totais << QStringLiteral("  Só mesclar descrições parecidas: sim");
    if (opcoes.codigosEquivalentes)
        totais << QStringLiteral("  Juntar códigos equivalentes: sim");
    return ArquivoPlanilha(
        {FolhaRelatorio(ColunasExecucao(), RegistrosExecucao(grupos, simulacao)), FolhaTotais(QStringLiteral("Totais"), totais)});
}

} // namespace execucao
