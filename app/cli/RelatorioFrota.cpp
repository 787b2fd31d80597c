/*
 * Turns the results of a run over several stores into text for the terminal and tables for a
 * report file. FimDe reduces the outcome of one store's run to a FimLoja, and the wording, the
 * summary's sections and the tables then go by that value. Feito builds the one-line account that
 * both the per-store message and the final summary use. The tables pair a list of columns with
 * rows built separately, so the two must keep the same order. Nothing here writes to disk or to
 * the terminal: callers get a QString or the bytes of a file.
 */
#include "app/cli/RelatorioFrota.h"

#include "app/core/execucao/RelatorioExecucao.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosPrevia.h"

#include <QDir>

using execucao::ColunasExecucao;
using execucao::RegistrosExecucao;
using textos::ArquivoPlanilha;
using textos::ColunaRelatorio;
using textos::ColunasPrevia;
using textos::CsvRelatorio;
using textos::EhPlanilha;
using textos::FolhaPlanilha;
using textos::FolhaRelatorio;
using textos::RegistrosPrevia;

namespace {

// Indents the continuation lines only, so callers put the four spaces before the first line
// themselves. The copy is needed because replace() changes the string in place.
QString Recuado(const QString& texto) { return QString(texto).replace(u'\n', QStringLiteral("\n    ")); }

// The dry run flag changes the wording of Concluida alone; the other outcomes read the same in
// both modes.
QString NomeFim(FimLoja fim, bool simulacao)
{
    switch (fim) {
    case FimLoja::Concluida:
        return simulacao ? QStringLiteral("simulação concluída") : QStringLiteral("concluída");
    case FimLoja::Recusas:
        return QStringLiteral("concluída com grupos recusados");
    case FimLoja::Verificacao:
        return QStringLiteral("concluída, mas a verificação achou problema");
    case FimLoja::Falhou:
        return QStringLiteral("falhou");
    case FimLoja::Interrompida:
        return QStringLiteral("interrompida");
    case FimLoja::Pulada:
        return QStringLiteral("pulada (já concluída)");
    case FimLoja::NadaAMesclar:
        return QStringLiteral("nada a mesclar");
    case FimLoja::NaoIniciada:
        break;
    }
    return QStringLiteral("não iniciada");
}

// Per outcome, the heading of the summary's section, in the order the technician deals with them.
const QList<QPair<FimLoja, QString>>& Secoes()
{
    // Each FimLoja value appears here once. TextoResumoFrota walks this list, so stores whose
    // outcome had no entry would be counted in the summary's heading but listed nowhere.
    static const QList<QPair<FimLoja, QString>> secoes = {
        {FimLoja::Falhou, QStringLiteral("Falharam (confira o motivo e rode de novo com --continuar)")},
        {FimLoja::Interrompida, QStringLiteral("Interrompidas (os grupos gravados ficam mesclados)")},
        {FimLoja::NaoIniciada, QStringLiteral("Não iniciadas (nada foi feito nelas)")},
        {FimLoja::Verificacao, QStringLiteral("Concluídas, mas a verificação achou problema (veja o registro da loja)")},
        {FimLoja::Recusas, QStringLiteral("Concluídas com grupos recusados (veja as linhas erro:)")},
        {FimLoja::Concluida, QStringLiteral("Concluídas")},
        {FimLoja::Pulada, QStringLiteral("Puladas (--continuar: a última mesclagem do diário já tinha concluído)")},
        {FimLoja::NadaAMesclar, QStringLiteral("Nada a mesclar (nenhum código de barras com duplicados; nada foi gravado no diário)")},
    };
    return secoes;
}

// What a store did, on one line.
QString Feito(const ResultadoLoja& r, bool simulacao)
{
    // For a skipped store, rodada is the earlier completed run, so this returns before the counts,
    // which would describe work not done now.
    if (r.fim == FimLoja::Pulada)
        return QStringLiteral("execução %1 do diário").arg(r.rodada);
    if (r.fim == FimLoja::NadaAMesclar)
        return QString();
    // A store that failed before its first group has nothing to tell but why.
    if (r.fim == FimLoja::NaoIniciada || (r.fim == FimLoja::Falhou && r.mesclados + r.recusados == 0 && r.rodada == 0))
        return QString();
    // The text grows in pieces: groups merged, then groups refused if there were any, then the
    // journal run if there is one. With mesclados 3, recusados 0 and rodada 7, only the first and
    // last pieces appear.
    QString texto = simulacao
        ? textos::Quantos(r.mesclados, QStringLiteral("grupo com duplicados seria mesclado"),
                          QStringLiteral("grupos com duplicados seriam mesclados"))
        : textos::Quantos(r.mesclados, QStringLiteral("grupo com duplicados mesclado"), QStringLiteral("grupos com duplicados mesclados"));
    if (r.recusados > 0)
        texto += QStringLiteral(", ") + textos::Quantos(r.recusados, QStringLiteral("recusado"), QStringLiteral("recusados"));
    // Put in front of the finished text, so a stopped store first says how far it got. A dry run
    // leaves this out.
    if (r.fim == FimLoja::Interrompida && !simulacao)
        texto = QStringLiteral("%1 de %2 códigos de barras examinados; ")
                    .arg(textos::Numero(r.desfecho.resumo.gravados), textos::Numero(r.desfecho.resumo.grupos))
            + texto;
    if (r.rodada > 0)
        texto += QStringLiteral("; diário: execução %1").arg(r.rodada);
    return texto;
}

// A preview keeps its figures in desfecho.previa, so this reads them there instead of the
// mesclados and recusados that Feito uses.
QString FeitoPrevia(const ResultadoLoja& r)
{
    return textos::Quantos(r.desfecho.previa.grupos.size(), QStringLiteral("grupo com duplicados"), QStringLiteral("grupos com duplicados"))
        + QStringLiteral(", ") + textos::Quantos(r.desfecho.previa.duplicados, QStringLiteral("duplicado"), QStringLiteral("duplicados"));
}

} // namespace

FimLoja FimDe(const execucao::Desfecho& d)
{
    switch (d.fim) {
    case execucao::Fim::Concluida:
        // Both cases are completed runs; only the exit status tells them apart. It holds a single
        // value, so a store falls under either the check's problem or the refusals, not both.
        return d.saida == execucao::VerificacaoComProblema ? FimLoja::Verificacao
            : d.saida == execucao::GruposRecusados         ? FimLoja::Recusas
                                                           : FimLoja::Concluida;
    case execucao::Fim::Interrompida:
        return FimLoja::Interrompida;
    // A run that ended for lack of a journal counts as a failure for the chain; desfecho.falha is
    // what the texts show as its reason.
    case execucao::Fim::Falhou:
    case execucao::Fim::SemDiario:
        break;
    }
    return FimLoja::Falhou;
}

QString TextoLoja(const ResultadoLoja& r, bool simulacao)
{
    // Both values go in through one arg() call, so a "%2" inside a store's label is not taken for
    // a placeholder.
    QString texto = QStringLiteral("[%1] %2").arg(r.rotulo, NomeFim(r.fim, simulacao));
    const QString feito = Feito(r, simulacao);
    if (!feito.isEmpty())
        texto += QStringLiteral(": ") + feito;
    if (r.fim == FimLoja::Falhou)
        texto += QStringLiteral("\n    ") + Recuado(r.desfecho.falha);
    if (!r.registro.isEmpty())
        texto += QStringLiteral("\n    registro: ") + QDir::toNativeSeparators(r.registro);
    return texto + u'\n';
}

QString TextoResumoFrota(const std::vector<ResultadoLoja>& resultados, bool simulacao, bool previa)
{
    QString texto = QStringLiteral("\nResumo da rede: %1\n")
                        .arg(textos::Quantos(qint64(resultados.size()), QStringLiteral("loja"), QStringLiteral("lojas")));
    // One pass over the results per section, which keeps the stores of a section in the order they
    // have in resultados.
    for (const auto& [fim, titulo] : Secoes()) {
        QStringList linhas;
        for (const ResultadoLoja& r : resultados) {
            if (r.fim != fim)
                continue;
            QString linha = QStringLiteral("  ") + r.rotulo;
            // Only completed stores have preview figures to show; in a preview, the other outcomes
            // still go through Feito.
            const QString feito = previa && fim == FimLoja::Concluida ? FeitoPrevia(r) : Feito(r, simulacao);
            if (!feito.isEmpty())
                linha += QStringLiteral(": ") + feito;
            if (fim == FimLoja::Falhou)
                linha += QStringLiteral("\n    ") + Recuado(r.desfecho.falha);
            linhas << linha;
        }
        // An outcome that no store had leaves no heading. With two failed stores, the heading ends
        // in ": 2" and their lines follow.
        if (!linhas.isEmpty())
            texto += QStringLiteral("%1: %2\n").arg(titulo).arg(linhas.size()) + linhas.join(u'\n') + u'\n';
    }
    // The preview is tested first, so its closing line wins when both flags are set.
    if (previa)
        texto += QStringLiteral("Prévia: nada foi alterado nos bancos.\n");
    else if (simulacao)
        texto += QStringLiteral("Simulação: nada foi alterado nos bancos; todas as alterações foram desfeitas.\n");
    return texto;
}

namespace {

// LinhasLojas fills these columns by position, so a column added, removed or moved here needs the
// same change there. The first one must stay the store, because RelatorioFrota reuses it to head
// the group rows.
const QList<ColunaRelatorio>& ColunasLojas()
{
    static const QList<ColunaRelatorio> colunas = {
        {QStringLiteral("loja"), QStringLiteral("Loja")},
        {QStringLiteral("desfecho"), QStringLiteral("Desfecho")},
        {QStringLiteral("grupos_mesclados"), textos::nomes::GruposMesclados, true},
        {QStringLiteral("grupos_recusados"), QStringLiteral("Grupos recusados"), true},
        {QStringLiteral("execucao_diario"), QStringLiteral("Execução no diário"), true},
        {QStringLiteral("registro"), QStringLiteral("Registro da execução")},
        {QStringLiteral("tempo_ms"), QStringLiteral("Tempo (ms)"), true},
        {QStringLiteral("motivo"), QStringLiteral("Motivo")},
    };
    return colunas;
}

QList<QStringList> LinhasLojas(const std::vector<ResultadoLoja>& resultados, bool simulacao)
{
    QList<QStringList> linhas;
    // Eight values in the order of ColunasLojas. The journal run is left blank when there is none,
    // and the time is blank for stores skipped or not started, where a 0 would read as a
    // measurement.
    for (const ResultadoLoja& r : resultados)
        linhas << QStringList{r.rotulo,
                              NomeFim(r.fim, simulacao),
                              QString::number(r.mesclados),
                              QString::number(r.recusados),
                              r.rodada > 0 ? QString::number(r.rodada) : QString(),
                              QDir::toNativeSeparators(r.registro),
                              r.fim == FimLoja::Pulada || r.fim == FimLoja::NaoIniciada ? QString() : QString::number(r.ms),
                              r.desfecho.falha};
    return linhas;
}

// Every group row of every store, the store's label first.
QList<QStringList> LinhasGrupos(const std::vector<ResultadoLoja>& resultados, bool simulacao, bool previa)
{
    QList<QStringList> linhas;
    for (const ResultadoLoja& r : resultados)
        for (QStringList& l : previa ? RegistrosPrevia(r.desfecho.previa) : RegistrosExecucao(r.desfecho.grupos, simulacao)) {
            // The label fills the store column that RelatorioFrota puts before the others; without
            // it every value would sit one column to the left.
            l.prepend(r.rotulo);
            linhas << l;
        }
    return linhas;
}

} // namespace

QByteArray RelatorioFrota(const std::vector<ResultadoLoja>& resultados, const QString& arquivo, bool simulacao, bool previa)
{
    // The flag that picks these columns also picks the rows in LinhasGrupos, so headings and
    // values match.
    const QList<ColunaRelatorio> colunas = QList<ColunaRelatorio>{ColunasLojas().first()} + (previa ? ColunasPrevia() : ColunasExecucao());
    const QList<QStringList> grupos = LinhasGrupos(resultados, simulacao, previa);
    // A CSV holds a single table, so the totals are left out here and come from TotaisFrotaCsv.
    if (!EhPlanilha(arquivo))
        return CsvRelatorio(colunas, grupos);
    // The totals go second, after the group rows, and get a sheet name of their own.
    FolhaPlanilha lojas = FolhaRelatorio(ColunasLojas(), LinhasLojas(resultados, simulacao));
    lojas.nome = QStringLiteral("Lojas");
    return ArquivoPlanilha({FolhaRelatorio(colunas, grupos), lojas});
}

// Builds the same table as the workbook's "Lojas" sheet, from the same columns and rows.
QByteArray TotaisFrotaCsv(const std::vector<ResultadoLoja>& resultados, bool simulacao)
{
    return CsvRelatorio(ColunasLojas(), LinhasLojas(resultados, simulacao));
}

// The dot counts as an extension only if it comes after the last slash with at least one character
// between them. "/tmp/rede.csv" has its dot at 9 and its slash at 4, giving "/tmp/rede-lojas.csv".
// In "a.b/rede" the dot belongs to the directory, and ".csv" has nothing before its dot (0 is not
// above -1 + 1), so both just get "-lojas" at the end.
QString ArquivoTotaisCsv(const QString& arquivo)
{
    const qsizetype ponto = arquivo.lastIndexOf(u'.');
    const qsizetype barra = arquivo.lastIndexOf(u'/');
    if (ponto > barra + 1)
        return arquivo.left(ponto) + QStringLiteral("-lojas") + arquivo.mid(ponto);
    return arquivo + QStringLiteral("-lojas");
}
