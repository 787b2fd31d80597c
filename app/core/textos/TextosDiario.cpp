/*
 * Words what the journal knows about past runs: their list and fields, the check after a run, the
 * questions before an undo, and its outcome. ColunasRodadas and CampoRodada pair titles with
 * values by column number, and TextoRodadas lays both out for the terminal. A check goes from
 * LinhasVerificacao through TextoVerificacao, which adds the status line, into the run's summary
 * and TextoDesfazer. Refusals go from MotivoDaRecusa through TextoRecusa into the same undo
 * report. Barcodes and messages may contain a "%1" of their own, so values that meet in one text
 * are passed in a single arg() call.
 */
#include "app/core/textos/TextosDiario.h"

#include "app/core/diario/Diario.h"
#include "app/core/diario/Verifica.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/Textos.h"

using regras::AchadoVerificacao;
using regras::ResultadoVerificacao;

namespace textos {

namespace {

// Comes with its own leading space, or empty, so it can follow the quoted barcode directly, as in
// " (cor AZ, tamanho M)".
QString CorETamanho(const diario::GrupoDiario& g)
{
    QStringList partes;
    if (!g.cor.isEmpty())
        partes << QStringLiteral("cor %1").arg(g.cor);
    if (!g.tamanho.isEmpty())
        partes << QStringLiteral("tamanho %1").arg(g.tamanho);
    return partes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(partes.join(QStringLiteral(", ")));
}

} // namespace

QString OpcoesDaRodada(const diario::RodadaDiario& r)
{
    // Null, not merely empty, stands for a run over all the barcodes.
    QStringList opcoes = {r.codbar.isNull() ? QStringLiteral("todos os códigos") : QStringLiteral("código %1").arg(r.codbar)};
    if (r.tirarCores)
        opcoes << QStringLiteral("tirar cores");
    if (r.tirarTamanhos)
        opcoes << QStringLiteral("tirar tamanhos");
    if (r.soParecidos)
        opcoes << QStringLiteral("só descrições parecidas");
    if (r.codigosEquivalentes)
        opcoes << QStringLiteral("códigos equivalentes");
    return opcoes.join(QStringLiteral(", "));
}

QString UltimaVerificacao(const diario::RodadaDiario& r)
{
    // A run stopped or failed ends before its check; "não registrada" is for runs of versions that kept none.
    if (r.verificacaoEm.isEmpty() && r.desfecho == diario::DesfechoCancelada)
        return QStringLiteral("não foi feita (%1)").arg(diario::VerificacaoInterrompida);
    if (r.verificacaoEm.isEmpty() && r.desfecho == diario::DesfechoFalhou)
        return QStringLiteral("não foi feita (execução falhou)");
    if (r.verificacaoEm.isEmpty())
        return QStringLiteral("não registrada");
    // From here on verificacaoEm is set. A negative count means the check began but gave no
    // result; zero is a pass, and the rest is worded with its plural.
    if (r.verificacaoAchados < 0)
        return QStringLiteral("não terminou");
    if (r.verificacaoAchados == 0)
        return QStringLiteral("ok");
    return r.verificacaoAchados == 1 ? QStringLiteral("1 tabela a conferir")
                                     : QStringLiteral("%1 tabelas a conferir").arg(Numero(r.verificacaoAchados));
}

QString GruposMostrados(const diario::RodadaDiario& r, qint64 mostrados, qint64 encontrados, const QString& filtro, bool todos)
{
    QString texto = QStringLiteral("Grupos com duplicados mesclados na execução %1 (%2").arg(QString::number(r.id), r.desfecho);
    if (!r.mensagem.isEmpty())
        texto += QStringLiteral(": ") + QString(r.mensagem).replace(u'\n', u' ');
    // Nothing shown in an incomplete list means it is still loading; a complete list with nothing
    // in it goes on and says "nenhum".
    if (mostrados == 0 && !todos)
        return texto + QStringLiteral("): carregando...");
    const auto grupos = [](qint64 n) { return Quantos(n, QStringLiteral("grupo"), QStringLiteral("grupos")); };
    // The total to compare with. Unfiltered, it is the run's merged groups; filtered, it is the
    // match count, or what is shown once the list is complete. Unfiltered, 200 shown out of 1234
    // gives "200 de 1.234 grupos"; filtered, 50 shown with encontrados at -1 gives "50 grupos até
    // aqui".
    const qint64 de = filtro.isEmpty() ? r.mesclados : (todos ? mostrados : encontrados);
    QString quantos;
    if (todos || de == mostrados)
        quantos = mostrados == 0 ? QStringLiteral("nenhum") : grupos(mostrados);
    else if (de < 0)
        quantos = QStringLiteral("%1 até aqui (contando os demais)").arg(grupos(mostrados));
    else
        quantos = QStringLiteral("%1 de %2; desça a lista para ver os demais").arg(Numero(mostrados), grupos(de));
    if (filtro.isEmpty())
        return texto + QStringLiteral("): ") + quantos + u'.';
    // The barcode is the store's text: it goes in with the numbers in one go, so a "%1" in it stays as it is.
    return texto + QStringLiteral("): com \"%1\" no código de barras, %2 (a execução tem %3).").arg(filtro, quantos, grupos(r.mesclados));
}

// Position is the contract: CampoRodada(r, c) has to return the value for title c, so a column is
// added or moved in both places and in the column numbers together. The list is built once, and
// the reference stays valid between calls.
const QStringList& ColunasRodadas()
{
    static const QStringList colunas = {
        QStringLiteral("Nº"),        QStringLiteral("Início"), QStringLiteral("Fim"),         QStringLiteral("Usuário"),
        QStringLiteral("Máquina"),   QStringLiteral("Opções"), QStringLiteral("Desfecho"),    nomes::GruposMesclados,
        QStringLiteral("Desfeitos"), QStringLiteral("Estado"), QStringLiteral("Verificação"),
    };
    return colunas;
}

QString CampoRodada(const diario::RodadaDiario& r, int coluna)
{
    switch (coluna) {
    case RodadaNumero:
        // Ungrouped, since this is the number typed after --desfazer: 1234, not "1.234".
        return QString::number(r.id);
    case RodadaInicio:
        return r.inicio;
    case RodadaFim:
        return r.fim;
    case RodadaUsuario:
        return QStringLiteral("%1 (%2)").arg(r.usuarioBanco, r.usuarioSistema);
    case RodadaMaquina:
        return r.maquina;
    case RodadaOpcoes:
        return OpcoesDaRodada(r);
    case RodadaDesfecho:
        return r.desfecho;
    case RodadaMesclados:
        return Numero(r.mesclados);
    case RodadaDesfeitos:
        return Numero(r.desfeitos);
    case RodadaEstado:
        return r.estado;
    // The check is the last column; a number without a case of its own lands here too.
    default:
        return UltimaVerificacao(r);
    }
}

QString AndamentoDesfazer(qint64 feitos, qint64 total)
{
    return QStringLiteral("Desfazendo: %1 de %2 códigos de barras do diário da execução.").arg(Numero(feitos), Numero(total));
}

// A block per run, a column a line or two to a line, the window's headers as labels: an 80-column terminal takes it
// whatever the store's barcodes.
QString TextoRodadas(const QList<diario::RodadaDiario>& rodadas)
{
    if (rodadas.isEmpty())
        return QStringLiteral("Nenhuma mesclagem foi gravada com diário neste banco.\n");
    const QStringList& nome = ColunasRodadas();
    const auto campo = [&](const diario::RodadaDiario& r, int c) { return QStringLiteral("%1: %2").arg(nome[c], CampoRodada(r, c)); };
    QStringList linhas;
    for (const diario::RodadaDiario& r : rodadas) {
        linhas << QStringLiteral("Execução nº %1").arg(r.id)
               << QStringLiteral("  %1    %2").arg(campo(r, RodadaInicio), campo(r, RodadaFim))
               << QStringLiteral("  %1    %2").arg(campo(r, RodadaUsuario), campo(r, RodadaMaquina))
               << QStringLiteral("  ") + campo(r, RodadaOpcoes) << QStringLiteral("  ") + campo(r, RodadaDesfecho);
        // Sits under the outcome it explains, with line breaks flattened so that it takes one line
        // of the block.
        if (!r.mensagem.isEmpty())
            linhas << QStringLiteral("    mensagem: ") + QString(r.mensagem).replace(u'\n', u' ');
        linhas << QStringLiteral("  %1    %2").arg(campo(r, RodadaMesclados), campo(r, RodadaDesfeitos))
               << QStringLiteral("  %1    %2").arg(campo(r, RodadaEstado), campo(r, RodadaVerificacao));
    }
    // The empty string makes a blank line between the last run and the help.
    linhas << QString() << QStringLiteral("Para desfazer: --desfazer Nº (a execução toda) ou --desfazer Nº --codbar CÓDIGO")
           << QStringLiteral("(só esse código de barras); com --simular, só mostra o que seria desfeito.");
    return linhas.join(u'\n') + u'\n';
}

QString NomeTabelaDiario(const QString& tabela)
{
    // The price table has no entry in NomeTabelaItens, so it is handled first. The table's own
    // name follows in brackets: "itens de vendas (cupons) (IteVenCo)".
    const QString nome
        = tabela.compare(regras::Regras::tabelaPrecos(), Qt::CaseInsensitive) == 0 ? QStringLiteral("preços") : NomeTabelaItens(tabela);
    return QStringLiteral("%1 (%2)").arg(nome, tabela);
}

namespace {

// Why rows of a table the run does not re-point may point at deleted products, and what sets them right.
QString MotivoForaDaLista(const QString& tabela)
{
    // In lower case, because the name is lowered before the lookup.
    static const QStringList estoque = {QStringLiteral("iteest"), QStringLiteral("itecomest")};
    if (estoque.contains(tabela.toLower()))
        return QStringLiteral("a conferência de estoque refaz o estoque");
    return QStringLiteral("a mesclagem não passa as linhas desta tabela para o produto que fica; confira se o sistema ainda "
                          "precisa delas");
}

} // namespace

// Turns a finding into up to three lines. The two wordings for orphan rows exclude each other,
// with foraDaLista taking precedence, while products that did not come back and moved rows that no
// longer exist are tested independently and can be added to either.
QStringList LinhasVerificacao(const ResultadoVerificacao& v)
{
    QStringList linhas;
    for (const AchadoVerificacao& a : v.achados) {
        if (a.foraDaLista)
            linhas << QStringLiteral("%1: %2 linhas apontam para produtos apagados (%3)")
                          .arg(a.tabela, Numero(a.orfas), MotivoForaDaLista(a.tabela));
        else if (a.orfas > 0)
            linhas << QStringLiteral("%1: %2 linha(s) apontam para produto apagado pela mesclagem")
                          .arg(NomeTabelaDiario(a.tabela), Numero(a.orfas));
        if (a.naoVoltaram > 0)
            linhas << QStringLiteral("%1 produto(s) desfeito(s) não estão na loja com o próprio código (confira os gatilhos de "
                                     "mercador: um deles pode ter mudado o código ao devolvê-los)")
                          .arg(Numero(a.naoVoltaram));
        if (a.faltam > 0)
            linhas << QStringLiteral("%1: %2 linha(s) passadas para o produto que ficou não existem mais")
                          .arg(NomeTabelaDiario(a.tabela), Numero(a.faltam));
    }
    return linhas;
}

// The first line starts with "verificação:" in every case and carries the status; further lines
// appear when there are findings, indented two spaces here and two more by the summaries that
// include them. The cases run from not made, to ok, to problems, so the findings are read just
// when the check was made.
QStringList TextoVerificacao(const ResultadoVerificacao& v, Leitor leitor)
{
    // Stopped on request: nothing to look into, the check was just not made.
    if (!v.feita && (v.motivo == diario::VerificacaoInterrompida || v.motivo == diario::VerificacaoDesfazimentoInterrompido))
        return {QStringLiteral("verificação: não foi feita (%1)").arg(v.motivo)};
    if (!v.feita)
        return {
            // The reason is optional and brings its own space and brackets, so the sentence still
            // reads well without it.
            QStringLiteral("verificação: não foi feita%1; %2")
                .arg(v.motivo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(v.motivo),
                     leitor == Leitor::Janela ? QStringLiteral("confira o estado no Histórico") : QStringLiteral("confira com --diario"))};
    // Seconds with one decimal, with a comma.
    const QString tempo = v.duracaoMs < 0 ? QString() : QStringLiteral(" (%1)").arg(Segundos(v.duracaoMs));
    // tempo is empty when the duration is negative, so it can be put into either result as it is.
    if (v.achados.isEmpty())
        return {QStringLiteral("verificação: ok") + tempo};
    QStringList linhas = {QStringLiteral("verificação: encontrou problemas%1 (confira estas tabelas):").arg(tempo)};
    for (const QString& a : LinhasVerificacao(v))
        linhas << QStringLiteral("  ") + a;
    return linhas;
}

namespace {

// The technician's word for a survivor column the run writes.
QString NomeColuna(const QString& coluna)
{
    // Compared exactly, in lower case; any other column is shown under its own name.
    if (coluna == QLatin1String("codpad"))
        return QStringLiteral("cor");
    if (coluna == QLatin1String("codtam"))
        return QStringLiteral("tamanho");
    return coluna;
}

// What r.detalhe holds depends on the reason: the barcode now found, the column that changed, the
// number of a later run, a table name, the code of a deleted product or the database's own
// message. A new Motivo needs its own case here; without one it would be reported as a refusal by
// the database.
QString MotivoDaRecusa(const diario::Recusa& r)
{
    using Motivo = diario::Recusa::Motivo;
    // As text, so it can share one arg() call with r.detalhe, and without thousands separators.
    const QString sobrevivente = QString::number(r.sobrevivente);
    switch (r.motivo) {
    case Motivo::SobreviventeApagado:
        return QStringLiteral("o produto que ficou (código %1) foi apagado depois da mesclagem").arg(sobrevivente);
    case Motivo::SobreviventeMudouCodbar:
        return QStringLiteral("o produto que ficou (código %1) mudou de código de barras depois da mesclagem (agora \"%2\")")
            .arg(sobrevivente, r.detalhe);
    case Motivo::SobreviventeEditado:
        return QStringLiteral("o produto que ficou (código %1) mudou de %2 depois da mesclagem").arg(sobrevivente, NomeColuna(r.detalhe));
    case Motivo::CodigoExtraEditado:
        return QStringLiteral("o código de barras extra que a mesclagem deu ao produto que ficou (código %1) foi alterado depois "
                              "(agora \"%2\"); ele não foi apagado")
            .arg(sobrevivente, r.detalhe);
    case Motivo::RodadaPosterior:
        return QStringLiteral("uma execução posterior mexeu nos mesmos produtos: desfaça antes a execução %1").arg(r.detalhe);
    case Motivo::TabelaDesconhecida:
        return QStringLiteral("o diário cita a tabela \"%1\", que esta ferramenta não conhece; nada foi executado (confira quem "
                              "gravou no esquema mesclagem)")
            .arg(r.detalhe);
    case Motivo::ColunaMudou:
        return QStringLiteral("a coluna \"%1\" de %2 foi apagada ou mudou de tipo depois da mesclagem: as linhas passadas para o "
                              "produto que ficou não podem mais ser reconhecidas (devolva a coluna como era e tente de novo)")
            .arg(r.coluna, NomeTabelaDiario(r.detalhe));
    case Motivo::CodigoReusado:
        return QStringLiteral("o código %1 de um produto apagado voltou a ser usado por outro produto").arg(r.detalhe);
    case Motivo::LinhasMudaram:
        // With faltam at 2 and esperadas at 5 this reads "2 de 5 linha(s)".
        return QStringLiteral("%1 de %2 linha(s) de %3 passadas para o produto %4 não apontam mais para ele "
                              "(foram alteradas ou apagadas depois da mesclagem)")
            .arg(Numero(r.faltam), Numero(r.esperadas), NomeTabelaDiario(r.detalhe), sobrevivente);
    // Leaves the switch for the final return, which also gives a result for a value that has no
    // case.
    case Motivo::BancoRecusou:
        break;
    }
    return QStringLiteral("o banco recusou: %1").arg(r.detalhe);
}

} // namespace

QString TextoRecusa(const diario::Recusa& r)
{
    return QStringLiteral("%1 (grupo %2): %3").arg(r.codbar, QString::number(r.ordem), MotivoDaRecusa(r));
}

QString TextoDesfazer(const diario::ResultadoDesfazer& r, bool simulacao, Leitor leitor)
{
    QStringList linhas;
    // An empty barcode means the undo was asked for the whole run.
    const QString alvo = r.codbar.isEmpty()
        ? QStringLiteral("execução %1").arg(r.rodada)
        : QStringLiteral("código de barras \"%1\" da execução %2").arg(r.codbar, QString::number(r.rodada));
    linhas << (simulacao ? QStringLiteral("Simulação do desfazimento (%1): o que seria desfeito:").arg(alvo)
                         : QStringLiteral("Desfazimento (%1):").arg(alvo));
    // These figures count barcodes of the journal, not groups with duplicates, so they need not
    // agree with the line that follows.
    if (r.interrompido)
        linhas << QStringLiteral("  interrompido a pedido depois de %1 de %2 códigos de barras do diário; cada bloco foi desfeito "
                                 "inteiro, os demais ficaram como estavam")
                      .arg(Numero(r.lidos), Numero(r.total));
    linhas << QStringLiteral("  %1: %2").arg(nomes::GruposDesfeitos, Numero(r.desfeitos));
    // This line and the next optional one appear when above zero; the groups undone and the groups
    // refused are printed even at zero.
    if (r.simples > 0)
        linhas << QStringLiteral("  Produtos sem duplicado com filtro, cor ou tamanho de volta ao que eram: %1").arg(Numero(r.simples));
    if (r.jaDesfeitos > 0)
        linhas << QStringLiteral("  Grupos que já estavam desfeitos: %1").arg(Numero(r.jaDesfeitos));
    linhas << QStringLiteral("  Grupos que ficaram como estavam (conflito com o que mudou depois): %1").arg(Numero(r.recusados.size()));
    for (const diario::Recusa& recusa : r.recusados)
        linhas << QStringLiteral("    ") + TextoRecusa(recusa);
    // A check stopped after the undo says so; a simulation has none.
    if (r.verificacao.feita || !r.verificacao.motivo.isEmpty())
        for (const QString& l : TextoVerificacao(r.verificacao, leitor))
            linhas << QStringLiteral("  ") + l;
    return linhas.join(u'\n') + u'\n';
}

// Works out what is left to undo from four counters. Groups with duplicates still merged are
// mesclados - desfeitos; what remains of the groups not undone are products without duplicates.
// With 10 groups, 3 of them undone, 4 merged and 1 of those undone, that leaves 3 groups with
// duplicates and 10 - 3 - 3 = 4 products without.
QString PerguntaDesfazerRodada(const diario::RodadaDiario& r)
{
    const qint64 mesclados = r.mesclados - r.desfeitos;
    const qint64 simples = r.grupos - r.gruposDesfeitos - mesclados;
    // Only what is there to undo, each with its own plural.
    QStringList partes;
    // With both counts at zero, "0 grupos com duplicados" is still said, so the sentence keeps its
    // subject.
    if (mesclados > 0 || simples == 0)
        partes << Quantos(mesclados, QStringLiteral("grupo com duplicados"), QStringLiteral("grupos com duplicados"));
    if (simples > 0)
        partes << Quantos(simples, QStringLiteral("produto sem duplicados (com filtro, cor ou tamanho mudados)"),
                          QStringLiteral("produtos sem duplicados (com filtro, cor ou tamanho mudados)"));
    // Singular for a lone item; one of each kind makes two parts and takes the plural.
    const bool um = partes.size() == 1 && mesclados + simples == 1;
    return QStringLiteral("Desfazer a execução %1, de %2: %3 %4.")
        .arg(QString::number(r.id), r.inicio, partes.join(QStringLiteral(" e ")),
             um ? QStringLiteral("ainda não desfeito") : QStringLiteral("ainda não desfeitos"));
}

// Asks about one barcode, naming the products the undo touches. The product codes come from all
// the groups in doCodbar; escolhido supplies the barcode and, when there is a single group, its
// colour and size. Two groups with duplicados "11,12" and "20" give "os produtos 11, 12, 20
// voltam", followed by the two products that had stayed.
QString PerguntaDesfazerCodbar(qint64 rodada, const diario::GrupoDiario& escolhido, const QList<diario::GrupoDiario>& doCodbar)
{
    QStringList apagados;
    QStringList ficaram;
    for (const diario::GrupoDiario& g : doCodbar) {
        apagados += g.duplicados.split(u',');
        ficaram << QString::number(g.sobrevivente);
    }
    const QString voltam = apagados.size() == 1 ? QStringLiteral("o produto %1 volta").arg(apagados.first())
                                                : QStringLiteral("os produtos %1 voltam").arg(apagados.join(QStringLiteral(", ")));
    const QString comoEra = ficaram.size() == 1
        ? QStringLiteral("o produto %1 volta a ser como era antes").arg(ficaram.first())
        : QStringLiteral("os produtos %1 voltam a ser como eram antes").arg(ficaram.join(QStringLiteral(", ")));
    // With several groups, the colour and size of the chosen one are left out, since the question
    // covers them all.
    const QString grupo = ficaram.size() == 1
        ? QStringLiteral("o grupo do código de barras \"%1\"%2 da execução %3")
              .arg(escolhido.codbar, CorETamanho(escolhido), QString::number(rodada))
        : QStringLiteral("os %1 grupos do código de barras \"%2\" da execução %3 (os de todas as cores e tamanhos dele)")
              .arg(Numero(ficaram.size()), escolhido.codbar, QString::number(rodada));
    return QStringLiteral("Desfazer %1: %2, e %3. Os produtos sem duplicado deste código de barras que a execução "
                          "mudou (filtro, cor ou tamanho) também voltam a ser como eram.")
        .arg(grupo, voltam, comoEra);
}

QString SituacaoDesfazer(const diario::ResultadoDesfazer& r)
{
    // A stopped undo returns at once with its progress and the advice to undo again; refusals and
    // check findings are not mentioned in this sentence.
    if (r.interrompido)
        return QStringLiteral("Desfazimento interrompido a pedido: %1 de %2 códigos de barras do diário passados, cada bloco "
                              "inteiro; os demais ficaram como estavam. Desfaça de novo para concluir.")
            .arg(Numero(r.lidos), Numero(r.total));
    QString texto = QStringLiteral("Desfeito: %1.")
                        .arg(Quantos(r.desfeitos, QStringLiteral("grupo com duplicados"), QStringLiteral("grupos com duplicados")));
    // Noun and verbs agree with the count: one refusal gives "1 grupo ficou como estava, porque
    // mudou".
    if (!r.recusados.isEmpty())
        texto += QStringLiteral(" %1 como %2, porque %3 depois da mesclagem: veja o motivo de cada um no resumo acima.")
                     .arg(Quantos(r.recusados.size(), QStringLiteral("grupo ficou"), QStringLiteral("grupos ficaram")),
                          r.recusados.size() == 1 ? QStringLiteral("estava") : QStringLiteral("estavam"),
                          r.recusados.size() == 1 ? QStringLiteral("mudou") : QStringLiteral("mudaram"));
    // Speaks of findings alone; a check that was not made is left to TextoDesfazer.
    if (!r.verificacao.achados.isEmpty())
        texto += QStringLiteral(" A verificação encontrou problemas: confira as tabelas listadas no resumo acima.");
    return texto;
}

} // namespace textos
