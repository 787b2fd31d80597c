/*
 * Puts the figures of a merge run into Portuguese sentences and lists for the technician. Numero,
 * Quantos and Segundos fix one Brazilian number format, and the longer texts are built on them.
 * Summaries of a finished, simulated or stopped run share one builder, Linhas, where a Tipo
 * chooses the heading and the first figure; Resumo and ResumoParada are the ways into it. Where
 * advice depends on the place it is read, Leitor picks between a window control and a command-line
 * option. No state is kept between calls: a result comes from the arguments and constant tables.
 */
#include "app/core/textos/Textos.h"

#include "app/core/mesclagem/Mescla.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/TextosDiario.h"

#include <QLocale>

using mesclagem::TrabalhoDaRodada;
using regras::ResultadoVerificacao;
using regras::ResumoMesclagem;
using regras::TabelasItens;

namespace textos {

// One takes the singular; zero takes the plural, as in "0 grupos".
QString Quantos(qint64 n, const QString& um, const QString& varios) { return QStringLiteral("%1 %2").arg(Numero(n), n == 1 ? um : varios); }

QString Numero(qint64 n) { return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(n); }

QString Segundos(qint64 ms)
{
    // From milliseconds: 12345 gives "12,3 s".
    return QStringLiteral("%1 s").arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(double(ms) / 1000.0, 'f', 1));
}

QString AvisoGenericos(qint64 genericos, Leitor leitor)
{
    const QString onde = leitor == Leitor::Janela ? QStringLiteral("Prévia lista cada um; Ref mescla um pelo nome")
                                                  : QStringLiteral("--previa lista cada um; --codbar mescla um pelo nome");
    const QString texto = genericos == 1
        ? QStringLiteral("1 código de barras genérico (SEM GTIN, só zeros ou um dígito repetido) não diz qual é o produto e fica de "
                         "fora: os produtos dele não serão mesclados (%2).")
        : QStringLiteral("%1 códigos de barras genéricos (SEM GTIN, só zeros ou um dígito repetido) não dizem qual é o produto e "
                         "ficam de fora: os produtos deles não serão mesclados (%2).");
    // The singular text spells out its "1" and has no %1, so a lone arg() fills the lowest marker
    // there is, %2.
    return genericos == 1 ? texto.arg(onde) : texto.arg(Numero(genericos), onde);
}

QString ResumoGravado(const ResumoMesclagem& r, qint64 ms, Leitor leitor) { return ResumoParada(r, ms, leitor); }

QStringList NadaAMesclar(const QString& codbar, const TrabalhoDaRodada& t, Leitor leitor)
{
    // Short lines: the window's list is narrow.
    QStringList linhas;
    // Expects a run already known to have nothing to merge, and works out the reason from codbar
    // and t.produtos. Without a barcode the product count is not looked at; with one, 0 means not
    // found, 1 means a single product, and more means products that differ in colour or size.
    if (codbar.isEmpty()) {
        linhas << QStringLiteral("Nada a mesclar: nenhum código de barras tem produtos duplicados.");
    } else if (t.produtos == 0) {
        linhas << QStringLiteral("Nada a mesclar: nenhum produto tem o código de barras \"%1\".").arg(codbar)
               << (leitor == Leitor::Janela ? QStringLiteral("Confira o código de barras digitado em Ref.")
                                            : QStringLiteral("Confira o código de barras de --codbar."));
    } else {
        linhas << QStringLiteral("Nada a mesclar: o código de barras \"%1\" não tem duplicados:").arg(codbar)
               << (t.produtos == 1 ? QStringLiteral("ele tem um produto só.")
                                   : QStringLiteral("os %1 produtos dele diferem na cor ou no tamanho.").arg(Numero(t.produtos)));
    }
    linhas << QStringLiteral("Nada foi feito, e nenhuma execução foi gravada no diário.");
    return linhas;
}

QString DesfazerDepoisDaFalha(qint64 rodada)
{
    // %1 appears twice; the one arg() fills both.
    return QStringLiteral("O que a execução %1 gravou antes da falha continua no banco, no diário; para desfazer: --desfazer %1 "
                          "na linha de comando, ou o botão Histórico na janela.")
        .arg(rodada);
}

QString DesfazerDepoisDaFalha(qint64 rodada, Leitor leitor)
{
    return leitor == Leitor::Janela
        ? QStringLiteral("O que a execução %1 gravou antes da falha continua no banco, no diário; para desfazer: botão Histórico.")
              .arg(rodada)
        : QStringLiteral("O que a execução %1 gravou antes da falha continua no banco, no diário; para desfazer: --desfazer %1.")
              .arg(rodada);
}

QString ComoMesclarSemDiario() { return QStringLiteral("Para mesclar sem diário, sem poder desfazer depois: --sem-diario."); }

QString NomeTabelaItens(const QString& tabela)
{
    static const QList<QPair<QString, QString>> nomes = {
        {QStringLiteral("ItePedSa"), QStringLiteral("itens de pedidos de saída")},
        {QStringLiteral("ItePedEn"), QStringLiteral("itens de pedidos de entrada")},
        {QStringLiteral("IteDev"), QStringLiteral("itens de devoluções")},
        {QStringLiteral("IteDevCo"), QStringLiteral("itens de devoluções de compra")},
        {QStringLiteral("IteDifEs"), QStringLiteral("itens de diferenças de estoque")},
        {QStringLiteral("IteTroDe"), QStringLiteral("itens de trocas e devoluções")},
        {QStringLiteral("IteVenCo"), QStringLiteral("itens de vendas (cupons)")},
        {QStringLiteral("MerCodBar"), QStringLiteral("códigos de barras extras já existentes")},
    };
    // Case is ignored, and a table not listed comes back under its own name, so callers still have
    // something to print.
    for (const auto& [chave, nome] : nomes)
        if (chave.compare(tabela, Qt::CaseInsensitive) == 0)
            return nome;
    return tabela;
}

QString TituloTabela(const QString& tabela)
{
    // The price table is not in the list of NomeTabelaItens, so it is named here first.
    if (tabela.compare(regras::Regras::tabelaPrecos(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Preços");
    QString nome = NomeTabelaItens(tabela);
    // An empty name has no first character to raise.
    if (!nome.isEmpty())
        nome[0] = nome[0].toUpper();
    return nome;
}

QString OpcoesEmPalavras(bool tirarCores, bool tirarTamanhos, const QString& codbar)
{
    QStringList partes
        = {codbar.isEmpty() ? QStringLiteral("todos os códigos de barras") : QStringLiteral("código de barras \"%1\"").arg(codbar)};
    if (tirarCores)
        partes << QStringLiteral("tirando as cores");
    if (tirarTamanhos)
        partes << QStringLiteral("tirando os tamanhos");
    return partes.join(QStringLiteral(", "));
}

QStringList LinhasOpcoes(bool tirarCores, bool tirarTamanhos, const QString& codbar)
{
    const auto simNao = [](bool sim) { return sim ? QStringLiteral("sim") : QStringLiteral("não"); };
    // Lines of the shape FolhaTotais splits into two cells; the heading has no value and fills
    // one. The barcode is joined with +, so a "%1" in it stays as it is.
    return {QStringLiteral("Opções:"), QStringLiteral("  Tirar as cores: ") + simNao(tirarCores),
            QStringLiteral("  Tirar os tamanhos: ") + simNao(tirarTamanhos),
            QStringLiteral("  Código de barras: ") + (codbar.isEmpty() ? QStringLiteral("todos") : codbar)};
}

namespace {

// Picks the heading in Linhas and whether the examined barcodes are shown alone or as "3 de 10".
enum class Tipo { Mesclagem, Simulacao, Parada };

// Builds the block line by line, indented two spaces under the heading and four for the tables.
// Optional figures pass one of two tests: >= 0 where zero is a real answer and a negative means
// not known, > 0 where zero is not worth a line.
QString Linhas(const ResumoMesclagem& r, Tipo tipo, qint64 ms, Leitor leitor)
{
    const auto linha = [](const QString& nome, qint64 n) { return QStringLiteral("  %1: %2").arg(nome, Numero(n)); };
    QStringList linhas;
    switch (tipo) {
    case Tipo::Mesclagem:
        linhas << QStringLiteral("Resumo:") << linha(nomes::CodigosExaminados, r.grupos);
        break;
    case Tipo::Simulacao:
        linhas << QStringLiteral("Resumo da simulação (o que uma execução de verdade faria):") << linha(nomes::CodigosExaminados, r.grupos);
        break;
    case Tipo::Parada:
        linhas << QStringLiteral("Resumo do que foi gravado até a parada:")
               << QStringLiteral("  %1: %2 de %3").arg(nomes::CodigosExaminados, Numero(r.gravados), Numero(r.grupos));
        break;
    }
    linhas << QStringLiteral("    (com a cor e o tamanho, quando contam; produtos sem repetido também)")
           << linha(nomes::GruposMesclados, r.mesclados) << linha(nomes::ProdutosExcluidos, r.duplicados)
           << QStringLiteral("  %1:").arg(nomes::Itens);
    const QStringList& tabelas = TabelasItens();
    // r.repontadas is matched to TabelasItens() by position, so both must keep the same order; if
    // it is shorter, the remaining tables show 0.
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        linhas << QStringLiteral("    %1: %2").arg(TituloTabela(tabelas[i]), Numero(i < r.repontadas.size() ? r.repontadas[i] : 0));
    // Counted from the journal: a run without one does not know them.
    if (r.precos >= 0)
        linhas << linha(nomes::Precos, r.precos);
    linhas << linha(nomes::CodigosExtras, r.codigosExtras);
    if (r.filtros >= 0)
        linhas << linha(nomes::Filtros, r.filtros);
    linhas << linha(nomes::LinhasErro, r.linhasErro) << linha(nomes::GruposRecusados, r.gruposRecusados);
    if (r.suspeitos > 0)
        linhas << linha(nomes::Suspeitos, r.suspeitos);
    if (r.genericos > 0)
        linhas << linha(nomes::Genericos, r.genericos);
    // A run number above zero marks a journalled run, the kind that can be undone.
    if (r.rodada > 0)
        linhas << (leitor == Leitor::Janela ? QStringLiteral("  Diário: execução %1 (para desfazer: botão Histórico)").arg(r.rodada)
                                            : QStringLiteral("  Diário: execução %1 (para desfazer: --desfazer %1)").arg(r.rodada));
    // A stopped run checks nothing: it says so, with why.
    ResultadoVerificacao verificacao = r.verificacao;
    // A reason already given is kept; the default goes into the local copy, not into r.
    if (tipo == Tipo::Parada && !verificacao.feita && verificacao.motivo.isEmpty())
        verificacao.motivo = QStringLiteral("a execução parou");
    // With neither a journal nor a check, nothing is said about checking; a journalled run that
    // was not checked says so.
    if (verificacao.feita || r.rodada > 0)
        for (const QString& l : TextoVerificacao(verificacao, leitor))
            linhas << QStringLiteral("  ") + l;
    if (ms >= 0)
        linhas << QStringLiteral("  Tempo: ") + Segundos(ms);
    return linhas.join(u'\n') + u'\n';
}

} // namespace

QString Resumo(const ResumoMesclagem& r, bool simulacao, qint64 ms, Leitor leitor)
{
    return Linhas(r, simulacao ? Tipo::Simulacao : Tipo::Mesclagem, ms, leitor);
}

QString ResumoParada(const ResumoMesclagem& r, qint64 ms, Leitor leitor) { return Linhas(r, Tipo::Parada, ms, leitor); }

QString LinhaParada(const ResumoMesclagem& r)
{
    // With no groups counted, "0 de 0" would tell nothing, so the sentence is a fixed one.
    if (r.grupos == 0)
        return QStringLiteral("interrompida antes do primeiro código de barras; nada foi gravado");
    QString texto
        = QStringLiteral("interrompida: %1 de %2 códigos de barras examinados; %3, %4")
              .arg(Numero(r.gravados), Numero(r.grupos),
                   Quantos(r.mesclados, QStringLiteral("grupo com duplicados mesclado"), QStringLiteral("grupos com duplicados mesclados")),
                   Quantos(r.duplicados, QStringLiteral("produto excluído"), QStringLiteral("produtos excluídos")));
    // The next barcode is the one the stop left untouched: 3 of 10 examined gives "o 4º". When all
    // were examined there is none to name.
    if (r.gravados < r.grupos)
        texto += QStringLiteral("; o %1º código de barras ficou como estava").arg(Numero(r.gravados + 1));
    return texto;
}

} // namespace textos
