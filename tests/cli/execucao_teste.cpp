/*
 * Runs the command-line program as a child process on a store of each test's own and judges it
 * from outside: exit status, standard output, standard error, the terminal, the files it writes
 * and the rows left in the database. The Cli fixture builds the store and starts the program; the
 * parameterised suites derive from it and vary the options, the answers typed, the failure
 * prepared or the moment of a stop. Many tests take a dump of the store first and compare it
 * afterwards, to prove that a simulation, a preview or a refusal changed nothing, or that an undo
 * gave everything back. Journal runs are numbered from 1 in each fresh store, which the undo tests
 * rely on when they ask for execution 1 or 2. Small readers here turn the summary, the CSV and the
 * stop sentence back into values that can be compared.
 */
#include "tests/cli/CliTeste.h"
#include "tests/support/Figuras.h"

#include "app/core/regras/Regras.h"
#include "app/core/textos/Textos.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace cliteste;

// The report minus its first line, which differs between a dry and a real run, and minus the closing line.
struct Relatorio {
    // The leading lines that begin with "erro:", in the order printed.
    QStringList erros;
    // The lines between the heading and the last line, with their indentation kept: the prefixes
    // that tests remove, such as "  Tempo: ", begin with two blanks.
    QStringList resumo;
    // The first line after the "erro:" lines; a simulation and a run word it differently.
    QString cabecalho;
    // The last line; in a simulation it says that nothing was changed. Empty when the output ends
    // at the heading.
    QString fim;
    QString registro; // where the run's log went
};

// Printed in front of the log's path; separa cuts the path off after it, and other tests add the
// path they expect.
const QString LinhaRegistro = QStringLiteral("Registro desta execução: ");

// Splits the standard output by position, not by wording: the log line is taken out first,
// wherever it stands, then come the "erro:" lines, the heading, the summary and the last line. For
// the lines erro:A, Resumo:, x, y, z it gives one error, the heading "Resumo:", the summary x and
// y, and z as the end.
Relatorio separa(const Execucao& e)
{
    Relatorio r;
    QStringList linhas = e.linhasSaida();
    // Taking a line out moves the next one into its place, so i steps back before the loop steps
    // on; otherwise the line after the log line would be skipped. At index 0 it goes to -1 for a
    // moment, which the signed type allows.
    for (qsizetype i = 0; i < linhas.size(); ++i)
        if (linhas[i].startsWith(LinhaRegistro))
            r.registro = linhas.takeAt(i--).mid(LinhaRegistro.size());
    qsizetype i = 0;
    // Stops at the first line of another kind; an "erro:" line printed after the heading would
    // land in the summary and break the comparison of the errors.
    while (i < linhas.size() && linhas[i].startsWith(QStringLiteral("erro:")))
        r.erros << linhas[i++];
    if (i < linhas.size())
        r.cabecalho = linhas[i++];
    // The condition looks one line ahead so that the last line is left over for fim.
    while (i + 1 < linhas.size())
        r.resumo << linhas[i++];
    if (i < linhas.size())
        r.fim = linhas[i];
    return r;
}

// Finds a summary line by its exact label and reads what follows the first colon: "  Preços
// apagados: 4" gives 4. The label is trimmed, so the indentation does not matter. A value that is
// not a plain number reads as 0; a label that is not there fails the test and gives -1, without
// ending the test at that point.
int numeroDe(const QStringList& resumo, const QString& rotulo)
{
    for (const QString& l : resumo)
        if (l.section(u':', 0, 0).trimmed() == rotulo)
            return l.section(u':', 1).trimmed().toInt();
    ADD_FAILURE() << "resumo sem " << rotulo.toStdString();
    return -1;
}

// One set of options, given to the simulation and then to the real run, with the complete list of
// "erro:" lines that both must print, in order.
struct CasoSimulacao {
    const char* nome;
    QStringList opcoes;
    QStringList errosEsperados;
};

// GoogleTest finds this by the type of the parameter and prints the case's name in its messages
// instead of the raw bytes of the struct. The other PrintTo functions below serve the same
// purpose.
void PrintTo(const CasoSimulacao& c, std::ostream* os) { *os << c.nome; }

class Simulacao : public Cli, public ::testing::WithParamInterface<CasoSimulacao> {};

// Simulates and then merges the same store with the same options. Since the simulation must leave
// the store as it found it, the real run starts from the same rows, and the two reports can be
// compared line by line. The real run's figures are then checked against counts taken from the
// tables before and after.
TEST_P(Simulacao, naoAlteraNadaERelataOQueAExecucaoDeVerdadeFazDepois)
{
    const CasoSimulacao& caso = GetParam();
    // With one item table gone, each group that loses products gets an "erro:IteDev" line naming
    // the codes that leave, while the group is still merged and the exit status stays 0. dump()
    // skips a table that is not there.
    executa(QStringLiteral("drop table itedev"));
    const QStringList antes = dump();
    const qint64 produtosAntes = valor(QStringLiteral("select count(*) from mercador")).toLongLong();
    const qint64 extrasAntes = valor(QStringLiteral("select count(*) from mercodbar")).toLongLong();
    const qint64 precosAntes = valor(QStringLiteral("select count(*) from itetabpr")).toLongLong();
    // The codes whose filter was not 0 before the runs, as an array literal that a later query
    // takes back in any(). array_agg over no rows gives null, hence the empty array.
    const QString comFiltro = valor(QStringLiteral("select coalesce(array_agg(cod), '{}') from mercador where filtro <> 0"));

    const Execucao simulada = roda(local() + caso.opcoes + QStringList{QStringLiteral("--simular")});
    ASSERT_EQ(simulada.codigo, 0) << simulada.erros.toStdString();
    EXPECT_EQ(dump(), antes);
    // The journal lives in the schema mesclagem; a simulation must not even create it.
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t")) << "a simulação gravou diário";
    const Relatorio rs = separa(simulada);
    EXPECT_EQ(rs.fim, NadaAlterado);
    EXPECT_EQ(rs.erros, caso.errosEsperados);
    // Progress goes to standard error, so it does not mix with the report that separa reads.
    EXPECT_TRUE(simulada.erros.contains(QStringLiteral("códigos de barras a examinar: "))) << simulada.erros.toStdString();

    const Execucao real = roda(local() + caso.opcoes + QStringList{QStringLiteral("--sim")});
    ASSERT_EQ(real.codigo, 0) << real.erros.toStdString();
    const Relatorio rr = separa(real);
    EXPECT_EQ(rr.erros, rs.erros);
    // Everything but the time taken is the same; only the real run has a journal, the check after it and the counts
    // read from it.
    const auto semTempo = [](QStringList resumo) {
        // The one line that may differ between two equal runs. The count of 1 also proves that the
        // line is there, and the list comes in by value, so the caller's copy keeps it.
        EXPECT_EQ(resumo.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("  Tempo: ")); }), 1);
        return resumo;
    };
    QStringList resumoReal = rr.resumo;
    // Takes out the four lines that only a journalled run has, and the count of 4 fails the test
    // if one of them is missing. What remains must be the simulation's summary word for word.
    EXPECT_EQ(resumoReal.removeIf([](const QString& l) {
        return l.startsWith(QStringLiteral("  Diário: execução ")) || l.startsWith(QStringLiteral("  verificação: ok ("))
            || l.startsWith(QStringLiteral("  Preços apagados: ")) || l.startsWith(QStringLiteral("  Filtros alterados: "));
    }),
              4)
        << rr.resumo.join(u'\n').toStdString();
    EXPECT_EQ(semTempo(resumoReal), semTempo(rs.resumo));
    EXPECT_NE(rr.cabecalho, rs.cabecalho);
    EXPECT_NE(rr.fim, NadaAlterado);
    // Each run has a log of its own; the first is kept.
    EXPECT_NE(rs.registro, rr.registro);
    EXPECT_EQ(registros().size(), 2);

    // The summary tells what happened to the store.
    const int duplicados = numeroDe(rr.resumo, QStringLiteral("Produtos excluídos (duplicados)"));
    // Keeps the equalities below from passing as 0 against 0.
    EXPECT_GT(duplicados, 0);
    // The summary must agree with the table itself: in the first case 12, 15, 30, 40 and 1234567
    // leave, so 16 products become 11 and the summary says 5.
    EXPECT_EQ(produtosAntes - valor(QStringLiteral("select count(*) from mercador")).toLongLong(), duplicados);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercodbar")).toLongLong() - extrasAntes,
              numeroDe(rr.resumo, QStringLiteral("Códigos de barras extras incluídos")));
    EXPECT_EQ(precosAntes - valor(QStringLiteral("select count(*) from itetabpr")).toLongLong(),
              numeroDe(rr.resumo, QStringLiteral("Preços apagados")));
    EXPECT_GT(numeroDe(rr.resumo, QStringLiteral("Preços apagados")), 0);
    // The products still there whose filter the run cleared; one already at 0 did not change.
    EXPECT_EQ(numeroDe(rr.resumo, QStringLiteral("Filtros alterados")),
              valor(QStringLiteral("select count(*) from mercador where filtro = 0 and cod = any('%1')").arg(comFiltro)).toInt());
    EXPECT_GT(numeroDe(rr.resumo, QStringLiteral("Filtros alterados")), 0);
    EXPECT_EQ(numeroDe(rr.resumo, QStringLiteral("Linhas de erro")), rr.erros.size());
    const int repontadosPedSa = numeroDe(rr.resumo, QStringLiteral("Itens de pedidos de saída"));
    EXPECT_EQ(repontadosPedSa, duplicados); // one item row per product
}

// In each group the highest code stays and the others are named in its line. With colour and size
// counted, 30 and 33 are the only shirts alike (AZ, P), so 30 leaves. Without colours, the size P
// joins 30, 31 and 33, so 30 and 31 leave and 32, of size M, stays. Without sizes too, all four
// shirts are one group and 30, 31 and 32 leave. The batch sizes 1 and 2 must not show in the
// result, and --codbar limits the run to one barcode.
INSTANTIATE_TEST_SUITE_P(Cli, Simulacao,
                         ::testing::Values(CasoSimulacao{"cor_e_tamanho_contam",
                                                         {},
                                                         {QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteDev 30"),
                                                          QStringLiteral("erro:IteDev 40"), QStringLiteral("erro:IteDev 1234567")}},
                                           CasoSimulacao{"sem_cores_nem_tamanhos_lote_de_um",
                                                         {QStringLiteral("--tirar-cores"), QStringLiteral("--tirar-tamanhos"),
                                                          QStringLiteral("--lote"), QStringLiteral("1")},
                                                         {QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteDev 30,31,32"),
                                                          QStringLiteral("erro:IteDev 40"), QStringLiteral("erro:IteDev 1234567")}},
                                           CasoSimulacao{"sem_cores_em_lotes",
                                                         {QStringLiteral("--tirar-cores"), QStringLiteral("--lote"), QStringLiteral("2")},
                                                         {QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteDev 30,31"),
                                                          QStringLiteral("erro:IteDev 40"), QStringLiteral("erro:IteDev 1234567")}},
                                           CasoSimulacao{"um_codigo_de_barras",
                                                         {QStringLiteral("--codbar"), QStringLiteral("7891000400013")},
                                                         {QStringLiteral("erro:IteDev 1234567")}}),
                         [](const ::testing::TestParamInfo<CasoSimulacao>& i) { return std::string(i.param.nome); });

// One command line with what is typed at it, and how it must end: the status, the message, the
// number of questions reached and whether the store changes.
struct CasoSaida {
    const char* nome;
    QStringList argumentos; // "LOCAL" becomes the store's folder
    Entrada entrada;
    // Typed on the pseudo-terminal before the program starts reading, one line for each answer;
    // not sent at all when entrada is Fechada.
    QByteArray respostas;
    int codigo;
    QString mensagem; // expected on standard error
    int perguntas; // confirmations shown
    bool altera;
};

void PrintTo(const CasoSaida& c, std::ostream* os) { *os << c.nome; }

class CodigoDeSaida : public Cli, public ::testing::WithParamInterface<CasoSaida> {};

// Runs one command line and checks four things that must agree: the exit status, the message, how
// far the questions got and whether the store changed. The dump is compared in both directions, so
// a confirmed run that does nothing fails as surely as a refused one that writes.
TEST_P(CodigoDeSaida, dizComoTerminouEAlteraSoQuandoConfirmado)
{
    const CasoSaida& caso = GetParam();
    QStringList argumentos = caso.argumentos;
    // The folder exists only once the fixture is made, after the cases were listed, so it is put
    // in here. The match is case-sensitive and leaves the option --local alone.
    argumentos.replaceInStrings(QStringLiteral("LOCAL"), pasta_.path());
    const QStringList antes = dump();

    const Execucao e = roda(argumentos, caso.entrada, caso.respostas);

    EXPECT_EQ(e.codigo, caso.codigo) << e.erros.toStdString();
    EXPECT_TRUE(e.erros.contains(caso.mensagem)) << e.erros.toStdString();
    // The title comes with each question, so counting it counts the questions shown. Asking again
    // after an unknown word repeats the prompt but not the title.
    EXPECT_EQ(e.erros.count(Titulo), caso.perguntas) << e.erros.toStdString();
    // The questions come in a fixed order: with perguntas at 2, the first two must have been shown
    // and the third must not.
    for (int k = 0; k < Perguntas.size(); ++k)
        EXPECT_EQ(e.erros.contains(Perguntas[k] + QStringLiteral(" [s/N] ")), k < caso.perguntas) << k;
    if (caso.altera)
        EXPECT_NE(dump(), antes);
    else
        EXPECT_EQ(dump(), antes);
}

// The statuses seen here are 2 for a command line that cannot be used, 3 for questions not
// confirmed, 1 for a failure and 0 for a run that finished. Yes is taken as "s", "S", "sim", "Sim"
// or " s " with blanks around; "yes" and "talvez" are unknown and asked again, while an empty line
// counts as no. The character \x04 is the terminal's end of input when it stands at the start of a
// line. The unknown option comes with three yeses typed, to show that the options are checked
// before anything is asked.
INSTANTIATE_TEST_SUITE_P(
    Cli, CodigoDeSaida,
    ::testing::Values(
        CasoSaida{"sem_local", {}, Entrada::Fechada, {}, 2, QStringLiteral("falta --local PASTA"), 0, false},
        CasoSaida{
            "local_sem_valor", {QStringLiteral("--local")}, Entrada::Fechada, {}, 2, QStringLiteral("falta o valor de --local"), 0, false},
        CasoSaida{"opcao_desconhecida",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--apagar-tudo")},
                  Entrada::Terminal,
                  "s\ns\ns\n",
                  2,
                  QStringLiteral("opção desconhecida: --apagar-tudo"),
                  0,
                  false},
        CasoSaida{"pasta_sem_opcao",
                  {QStringLiteral("LOCAL"), QStringLiteral("--sim")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("argumento inesperado"),
                  0,
                  false},
        CasoSaida{
            "lote_invalido",
            {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--sim"), QStringLiteral("--lote"), QStringLiteral("0")},
            Entrada::Fechada,
            {},
            2,
            QStringLiteral("tamanho de lote inválido: 0"),
            0,
            false},
        CasoSaida{"codbar_so_com_espacos",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--sim"), QStringLiteral("--codbar"),
                   QStringLiteral("   ")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("só tem espaços"),
                  0,
                  false},
        CasoSaida{"sem_terminal_e_sem_sim",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("sem terminal para as três confirmações; nada foi feito."),
                  0,
                  false},
        CasoSaida{"nao_na_primeira",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "n\n",
                  3,
                  QStringLiteral("Cancelado; nada foi feito."),
                  1,
                  false},
        CasoSaida{"enter_na_primeira",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "\n",
                  3,
                  QStringLiteral("Cancelado; nada foi feito."),
                  1,
                  false},
        CasoSaida{"fim_da_entrada_na_primeira",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "\x04",
                  3,
                  QStringLiteral("mesclar-produtos-cli: sem resposta; nada foi feito."),
                  1,
                  false},
        CasoSaida{"palavra_desconhecida_e_fim",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "talvez\n\x04",
                  3,
                  QStringLiteral("mesclar-produtos-cli: sem resposta; nada foi feito."),
                  1,
                  false},
        CasoSaida{"palavra_desconhecida_pergunta_de_novo",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "talvez\ns\nsim\ns\n",
                  0,
                  QStringLiteral("Responda s (sim) ou n (não): [s/N] "),
                  3,
                  true},
        CasoSaida{"nao_na_segunda",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "s\nnao\n",
                  3,
                  QStringLiteral("Cancelado; nada foi feito."),
                  2,
                  false},
        CasoSaida{"outra_resposta_e_nao_na_terceira",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "S\nsim\nyes\nNão\n",
                  3,
                  QStringLiteral("Cancelado; nada foi feito."),
                  3,
                  false},
        CasoSaida{"sim_nas_tres",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL")},
                  Entrada::Terminal,
                  "s\nSim\n s \n",
                  0,
                  QStringLiteral("códigos de barras a examinar: "),
                  3,
                  true},
        CasoSaida{"sim_na_linha_de_comando",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--sim")},
                  Entrada::Fechada,
                  {},
                  0,
                  QStringLiteral("códigos de barras a examinar: "),
                  0,
                  true},
        CasoSaida{"simulacao_nao_pergunta",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--simular")},
                  Entrada::Fechada,
                  {},
                  0,
                  QStringLiteral("códigos de barras a examinar: "),
                  0,
                  false},
        CasoSaida{"desfazer_zero",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--desfazer"), QStringLiteral("0")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("número de execução inválido: 0"),
                  0,
                  false},
        CasoSaida{"desfazer_e_previa",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--desfazer"), QStringLiteral("1"),
                   QStringLiteral("--previa")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("use só um de --previa, --diario e --desfazer"),
                  0,
                  false},
        CasoSaida{"desfazer_com_opcao_da_mesclagem",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--desfazer"), QStringLiteral("1"),
                   QStringLiteral("--tirar-cores"), QStringLiteral("--sim")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("o desfazimento usa as opções gravadas no diário"),
                  0,
                  false},
        CasoSaida{"diario_com_sim",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--diario"), QStringLiteral("--sim")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("--diario só lista"),
                  0,
                  false},
        CasoSaida{"desfazer_sem_terminal_e_sem_sim",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--desfazer"), QStringLiteral("1")},
                  Entrada::Fechada,
                  {},
                  2,
                  QStringLiteral("sem terminal para as três confirmações; nada foi feito."),
                  0,
                  false},
        CasoSaida{"desfazer_de_execucao_que_nao_ha",
                  {QStringLiteral("--local"), QStringLiteral("LOCAL"), QStringLiteral("--desfazer"), QStringLiteral("7"),
                   QStringLiteral("--sim")},
                  Entrada::Fechada,
                  {},
                  1,
                  QStringLiteral("nenhuma execução foi gravada com diário, nada a desfazer"),
                  0,
                  false}),
    [](const ::testing::TestParamInfo<CasoSaida>& i) { return std::string(i.param.nome); });

// A table that refuses a group's rows leaves that group as it was; the run finishes the others and says so in its
// exit status and in the group's "erro:" line, with the server's reason.
TEST_F(Cli, GrupoRecusadoPorUmaTabelaSaiComCinco)
{
    // The trigger fires as the item row of product 15 is re-pointed to product 20. It refuses a
    // single row, yet product 12 of the same group must stay as well: a group is merged whole or
    // not at all.
    executa(QStringLiteral("create function recusa() returns trigger language plpgsql as $$ begin "
                           "if old.codmer = 15 then raise exception 'item do produto 15 bloqueado'; end if; return new; end $$; "
                           "create trigger recusa before update on itedevco for each row execute procedure recusa()"));
    // The simulation has to come first: it leaves the store as it was, so the real run meets the
    // same refusal. After the real run the other groups would be merged already.
    for (const char* modo : {"--simular", "--sim"}) {
        SCOPED_TRACE(modo);
        const Execucao e = roda(local() + QStringList{QString::fromLatin1(modo)});
        EXPECT_EQ(e.codigo, 5) << e.erros.toStdString();
        EXPECT_TRUE(e.saida.contains(QStringLiteral("erro:IteDevCo 12,15 (grupo não mesclado: item do produto 15 bloqueado)")))
            << e.saida.toStdString();
        EXPECT_TRUE(e.saida.contains(QStringLiteral("Grupos não mesclados (uma tabela recusou os itens deles): 1")))
            << e.saida.toStdString();
    }
    // The refused group still has its three products, while the beans, a group with no row for
    // product 15, are down to one.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where codbar = '7891000100012'")),
              QStringLiteral("12,15,20"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where codbar = '7891000300016'")), QStringLiteral("1"));
}

// A failure that ends the whole run, either before it begins (no server) or within it (a trigger
// that refuses the survivor's update).
struct CasoFalha {
    const char* nome;
    bool servidorInexistente;
    const char* modo; // --sim or --simular
};

void PrintTo(const CasoFalha& c, std::ostream* os) { *os << c.nome; }

class Falha : public Cli, public ::testing::WithParamInterface<CasoFalha> {};

// A failure of the run as a whole, unlike a group refused by an item table: status 1 instead of 5,
// the server's own text on standard error and no summary.
TEST_P(Falha, mostraOTextoDoErroESaiComUm)
{
    const CasoFalha& caso = GetParam();
    QString esperado;
    if (caso.servidorInexistente) {
        // A server given as a path makes the PostgreSQL client look for a socket file in that
        // folder, named after the port. The folder does not exist, so the connection fails at once
        // and the message names the socket. This replaces the configuration that SetUp wrote.
        const QString pastaServidor = pasta_.filePath(QStringLiteral("sem-servidor"));
        escreveConfig(pasta_.path(), pastaServidor, nomeBanco());
        esperado = pastaServidor + QStringLiteral("/.s.PGSQL.5432");
    } else {
        // The survivor update of the first group fails after that group's other steps ran.
        executa(QStringLiteral("create function barra() returns trigger language plpgsql as $$ begin "
                               "raise exception 'produto % não pode ser alterado agora', old.cod; end $$; "
                               "create trigger barra before update on mercador for each row when (old.cod = 20) "
                               "execute procedure barra()"));
        esperado = QStringLiteral("produto 20 não pode ser alterado agora");
    }
    // Taken after the trigger is in place and before the run; it is compared only for the
    // simulation.
    const QStringList antes = dump();

    const Execucao e = roda(local() + QStringList{QString::fromLatin1(caso.modo)});

    EXPECT_EQ(e.codigo, 1);
    EXPECT_TRUE(e.erros.contains(esperado)) << e.erros.toStdString();
    EXPECT_FALSE(e.saida.contains(QStringLiteral("Resumo"))) << e.saida.toStdString();
    // Only the simulation promises an untouched store after a failure, and it says so in its usual
    // closing sentence, here on standard error.
    if (QLatin1String(caso.modo) == QLatin1String("--simular")) {
        EXPECT_TRUE(e.erros.contains(NadaAlterado));
        EXPECT_EQ(dump(), antes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Falha,
                         ::testing::Values(CasoFalha{"servidor_inexistente", true, "--sim"},
                                           CasoFalha{"servidor_inexistente_na_simulacao", true, "--simular"},
                                           CasoFalha{"banco_recusa_no_meio", false, "--sim"},
                                           CasoFalha{"banco_recusa_no_meio_da_simulacao", false, "--simular"}),
                         [](const ::testing::TestParamInfo<CasoFalha>& i) { return std::string(i.param.nome); });

// The program is started by hand because roda types its answers before the program starts, when
// the terminal still echoes them. Here the password goes in only after the prompt has been read,
// and is then looked for in both places where it could show.
TEST_F(Cli, pedeASenhaNoTerminalSemMostrarOQueSeDigita)
{
    const QByteArray senha = "s3nh@-de-teste";
    const QString papel = papelComSenha(senha);

    PseudoTerminal pty;
    QProcess p;
    p.setProcessEnvironment(ambiente());
    const int fd = pty.escravo();
    // Only standard input becomes the terminal. Standard error stays a pipe, so the prompt can be
    // read from it, and whatever is echoed comes back on the master side of the terminal.
    p.setChildProcessModifier([fd] { dup2(fd, STDIN_FILENO); });
    p.start(QStringLiteral(MESCLAR_CLI), local() + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--simular")});
    // The answer goes in only once the prompt is out: echo is turned off just before it.
    QByteArray erros;
    QDeadlineTimer prazo(60000);
    const QByteArray pergunta = QStringLiteral("Senha do usuário %1 no banco: ").arg(papel).toUtf8();
    // Also ends when the program exits or the time is up, so that a program that never prompts
    // fails the checks below instead of hanging the test.
    while (!erros.contains(pergunta) && !prazo.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        erros += p.readAllStandardError();
    }
    pty.digita(senha + '\n');
    ASSERT_TRUE(p.waitForFinished(60000));
    // What was written between the last read and the exit; without it the check for the password
    // would miss the end of the output.
    erros += p.readAllStandardError();

    EXPECT_EQ(p.exitCode(), 0) << erros.toStdString();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(NadaAlterado));
    // The master side receives what the line discipline echoes: the password found here would mean
    // that echo was still on when it was typed.
    EXPECT_FALSE(pty.le().contains(senha));
    EXPECT_FALSE(erros.contains(senha));
}

// Unrelated products an invoice brought with "SEM GTIN", and two with only zeros, beside the small store's groups.
const char* const Genericos = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values
 (801, 'SEM GTIN', null, null, 1, 'Parafuso sextavado'), (802, 'SEM GTIN', null, null, 1, 'Detergente neutro'),
 (803, 'SEM GTIN', null, null, 1, 'Doce de abóbora'), (811, '0000000000000', null, null, 1, 'Fita isolante'),
 (812, '0000000000000', null, null, 1, 'Queijo minas');
insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 5 from mercador where cod between 801 and 812;
insert into itevenco (codmer, qua) select cod, 1 from mercador where cod between 801 and 812;
)SQL";

// The entire line, with its line break. The 2 counts the barcodes, "SEM GTIN" and the one of zeros
// only, not the five products that carry them.
const QString AvisoGenericos = QStringLiteral("2 códigos de barras genéricos (SEM GTIN, só zeros ou um dígito repetido) não dizem qual é o "
                                              "produto e ficam de fora: os produtos deles não serão mesclados (--previa lista cada "
                                              "um; --codbar mescla um pelo nome).\n");

// Barcodes that name no product: said in one line before the three questions (which read as always), left out of a
// whole run and counted in its summary, listed by the preview with their products, merged when --codbar names one.
TEST_F(Cli, codigoDeBarrasGenericoFicaDeForaEODizAntesDasPerguntas)
{
    executa(QString::fromUtf8(Genericos));
    // The rows of products 801 to 812 in every store table, each marked with its table's name. The
    // products are found by cod in mercador and by codmer elsewhere. Compared before and after a
    // whole run, they show that the generic barcodes were left out in the item and price tables
    // too.
    const auto deles = [&] {
        QStringList out;
        for (const QString& t : TabelasDaLoja())
            for (const QStringList& l : linhas(QStringLiteral("select x::text from %1 x where %2 between 801 and 812 order by x::text")
                                                   .arg(t, t == u"mercador" ? QStringLiteral("cod") : QStringLiteral("codmer"))))
                out << t + u' ' + l.first();
        return out;
    };
    const QStringList antes = dump();
    const QStringList delesAntes = deles();

    Execucao e = roda(local(), Entrada::Terminal, "n\n");
    EXPECT_EQ(e.codigo, 3) << e.erros.toStdString();
    const qsizetype aviso = e.erros.indexOf(AvisoGenericos);
    ASSERT_GE(aviso, 0) << e.erros.toStdString();
    // Position, not mere presence: the technician must read the warning before the first question,
    // while there is still time to answer no.
    EXPECT_LT(aviso, e.erros.indexOf(Titulo)) << e.erros.toStdString();
    EXPECT_TRUE(e.erros.contains(Perguntas[0] + QStringLiteral(" [s/N] "))) << e.erros.toStdString();
    EXPECT_EQ(dump(), antes);

    // Another session holding the products: the questions come at once, without the line, rather than after a wait.
    {
        auto trava = ConectaTeste(servidor(), nomeBanco());
        trava->executa(QStringLiteral("begin"));
        // This lock conflicts even with a plain select, so counting the generic barcodes would
        // wait until the other session ends.
        trava->executa(QStringLiteral("lock table mercador in access exclusive mode"));
        QElapsedTimer relogio;
        relogio.start();
        e = roda(local(), Entrada::Terminal, "n\n");
        // Far less than the wait would be, since the lock is held until after the program has
        // exited: the program gave up counting instead of waiting for the table.
        EXPECT_LT(relogio.elapsed(), 10000);
        EXPECT_EQ(e.codigo, 3) << e.erros.toStdString();
        EXPECT_FALSE(e.erros.contains(AvisoGenericos)) << e.erros.toStdString();
        EXPECT_EQ(e.erros.count(Titulo), 1) << e.erros.toStdString();
        // Frees the table; the preview and the runs below would otherwise wait for it.
        trava->executa(QStringLiteral("rollback"));
    }

    e = roda(local() + QStringList{QStringLiteral("--previa")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    // The lines are compared whole, indentation included. The total of 5 is that of the small
    // store alone: the generic groups are listed but add nothing to it.
    const QStringList previa = e.linhasSaida();
    for (const char* linha : {"  0000000000000  não mesclado: código de barras genérico — 2 produtos diferentes", "    811  Fita isolante",
                              "  SEM GTIN  não mesclado: código de barras genérico — 3 produtos diferentes", "    801  Parafuso sextavado",
                              "    802  Detergente neutro", "    803  Doce de abóbora",
                              "Códigos de barras genéricos deixados de fora (não mesclados): 2", "Produtos excluídos (duplicados): 5"})
        EXPECT_TRUE(previa.contains(QString::fromUtf8(linha))) << linha << '\n' << e.saida.toStdString();

    // Yes to the three questions: the run takes the connection the line was counted on.
    e = roda(local(), Entrada::Terminal, "s\ns\ns\n");
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_TRUE(e.erros.contains(AvisoGenericos)) << e.erros.toStdString();
    EXPECT_EQ(e.erros.count(Titulo), 3);
    const QStringList resumo = e.linhasSaida();
    EXPECT_TRUE(resumo.contains(QStringLiteral("  Códigos de barras genéricos deixados de fora (não mesclados): 2")))
        << e.saida.toStdString();
    EXPECT_TRUE(resumo.contains(QStringLiteral("  Produtos excluídos (duplicados): 5"))) << e.saida.toStdString();
    // The run did merge the other groups, so equal rows here mean that these were passed over, not
    // that nothing ran.
    EXPECT_EQ(deles(), delesAntes);

    // Named, the barcode merges, and there is nothing to leave out.
    e = roda(local() + QStringList{QStringLiteral("--codbar"), QStringLiteral("SEM GTIN"), QStringLiteral("--sim")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  Produtos excluídos (duplicados): 2"))) << e.saida.toStdString();
    EXPECT_FALSE(e.saida.contains(QStringLiteral("genéricos"))) << e.saida.toStdString();
    // Naming "SEM GTIN" merges 801 and 802 into 803. The barcode of zeros was not named, so 811
    // and 812 both stay.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where cod between 801 and 812")),
              QStringLiteral("803,811,812"));
    // Each of the five products had one row in itevenco: the rows of 801 and 802 now point at 803
    // beside its own, hence 803 three times.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(codmer::text, ',' order by cod) from itevenco where codmer between 801 and 812")),
              QStringLiteral("803,803,803,811,812"));
}

// One barcode on a screw and on a detergent: a plain run merges them and counts the group as suspect, the preview
// flags it; --so-parecidos leaves it as it is with its reason, exit 5 like any refused group, and the rice (the same
// product written two ways) merges all the same.
TEST_F(Cli, soParecidosDeixaDeForaOGrupoDeDescricoesDiferentes)
{
    // Products 901 and 902 share a barcode but nothing in their descriptions. Product 15 is
    // rewritten in capitals and with a blank in "5 KG", a difference that must still pass as the
    // same product.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values"
                           " (901, '7899999000017', null, null, 1, 'Parafuso sextavado 1/4'),"
                           " (902, '7899999000017', null, null, 1, 'DETERGENTE LIMPOL 500ML');"
                           "update mercador set mer = 'ARROZ TIPO 1 5 KG' where cod = 15"));
    const QString motivo = QStringLiteral("descrições diferentes, talvez produtos diferentes: \"DETERGENTE LIMPOL 500ML\" e "
                                          "\"Parafuso sextavado 1/4\"");

    Execucao e = roda(local() + QStringList{QStringLiteral("--previa")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  suspeito (mesclado mesmo assim): ") + motivo)) << e.saida.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("Grupos com descrições diferentes (suspeitos): 1"))) << e.saida.toStdString();

    // The preview shows the refusal that the run would make, as an "erro:" line, but ends with 0:
    // status 5 is kept for a simulation or run that met a refusal.
    e = roda(local() + QStringList{QStringLiteral("--so-parecidos"), QStringLiteral("--previa")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  erro:mercador 901 (grupo não mesclado: %1)").arg(motivo)))
        << e.saida.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("Grupos com descrições diferentes (suspeitos), não mesclados: 1")))
        << e.saida.toStdString();

    e = roda(local() + QStringList{QStringLiteral("--so-parecidos"), QStringLiteral("--sim")});
    EXPECT_EQ(e.codigo, 5) << e.erros.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("erro:mercador 901 (grupo não mesclado: %1)").arg(motivo))) << e.saida.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  Grupos com descrições diferentes (suspeitos): 1"))) << e.saida.toStdString();
    // The five of the small store, 12, 15, 30, 40 and 1234567; 901 is not among them.
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  Produtos excluídos (duplicados): 5"))) << e.saida.toStdString();
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where cod in (12, 15, 20, 901, 902)")),
              QStringLiteral("20,901,902"));

    // Only the suspect group still has duplicates after the run above. Without --so-parecidos it
    // is merged now, and the report has to carry the reason all the same.
    const QString relatorio = pasta_.filePath(QStringLiteral("suspeitos.csv"));
    e = roda(local() + QStringList{QStringLiteral("--sim"), QStringLiteral("--relatorio"), relatorio});
    EXPECT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  Grupos com descrições diferentes (suspeitos): 1"))) << e.saida.toStdString();
    QFile arquivo(relatorio);
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QString conteudo = QString::fromUtf8(arquivo.readAll());
    // The tail of the group's CSV record: the extra barcode 000901, the reason, an empty error
    // column and the status. The reason holds quotation marks, so the field is quoted and each
    // mark in it is doubled.
    EXPECT_TRUE(conteudo.contains(QStringLiteral(";000901;\"suspeito (mesclado mesmo assim): %1\";;mesclado\r\n")
                                      .arg(QString(motivo).replace(u'"', QStringLiteral("\"\"")))))
        << conteudo.toStdString();
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where cod in (901, 902)")),
              QStringLiteral("902"));

    // An undo takes its options from the journal, so a merge option beside --desfazer is a usage
    // error and ends with status 2, before anything is undone.
    e = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--so-parecidos")});
    EXPECT_EQ(e.codigo, 2) << e.erros.toStdString();
}

// The store's rice and the same GTIN as an invoice writes it (14 digits, then with a blank after), and a GTIN-8 in two
// forms: the preview lists them apart, a plain run leaves them; --codigos-equivalentes merges each GTIN into its
// highest code, which keeps its barcode and gains the other forms, the check after the run finds nothing, and the
// undo gives the store back.
TEST_F(Cli, codigosEquivalentesJuntamOMesmoGtinEscritoDeOutraForma)
{
    // The blank after the barcode of 903 is part of the data: it makes 903 a separate barcode in a
    // plain run, and as the highest code 903 is the one that stays. Product 912 holds the eight
    // digits of 911 behind five zeros.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values"
                           " (901, '7891001001379', null, null, 1, 'Arroz integral 1kg'),"
                           " (902, '07891001001379', null, null, 1, 'ARROZ INTEGRAL 1KG'),"
                           " (903, '7891001001379 ', null, null, 1, 'Arroz integral 1 kg'),"
                           " (911, '96385074', null, null, 1, 'Chiclete'), (912, '0000096385074', null, null, 1, 'CHICLETE');"
                           "insert into itevenco (codmer, qua) select cod, 1 from mercador where cod > 900"));
    // Taken before any merge; the undo at the end must give exactly these rows back.
    const QStringList antes = dump();

    Execucao e = roda(local() + QStringList{QStringLiteral("--previa")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    // Equivalent codes are listed under the GTIN padded with zeros to 14 digits: 96385074 has
    // eight digits, so six zeros go in front of it. Each product is shown with its barcode in
    // quotation marks, where a blank at the end can be seen.
    for (const char* linha : {"  GTIN 07891001001379", "    902  \"07891001001379\"  ARROZ INTEGRAL 1KG", "  GTIN 00000096385074",
                              "Códigos equivalentes (o mesmo GTIN escrito de formas diferentes), não mesclados: 2"})
        EXPECT_TRUE(e.linhasSaida().contains(QString::fromUtf8(linha))) << linha << '\n' << e.saida.toStdString();

    e = roda(local() + QStringList{QStringLiteral("--codigos-equivalentes"), QStringLiteral("--previa")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    // With the option on, the codes are merged and so no longer listed apart; the other forms show
    // up as extra barcodes of the survivor instead.
    EXPECT_FALSE(e.saida.contains(QStringLiteral("GTIN 07891001001379"))) << e.saida.toStdString();
    EXPECT_TRUE(e.linhasSaida().contains(QStringLiteral("  extras também, outras formas do GTIN: 07891001001379, 7891001001379")))
        << e.saida.toStdString();

    const QString relatorio = pasta_.filePath(QStringLiteral("equivalentes.csv"));
    e = roda(local()
             + QStringList{QStringLiteral("--codigos-equivalentes"), QStringLiteral("--sim"), QStringLiteral("--relatorio"), relatorio});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    // The report lists every extra barcode the group's survivor gained, the forms too.
    QFile arquivo(relatorio);
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QString conteudo = QString::fromUtf8(arquivo.readAll());
    // The barcode column keeps the blank that the survivor's barcode ends with. The extras are
    // first the codes that leave, filled up to six digits (901 gives 000901), and then the
    // barcodes that 901 and 902 had.
    EXPECT_TRUE(conteudo.contains(
        QStringLiteral("\r\n7891001001379 ;;;903;Arroz integral 1 kg;901|902;000901|000902|07891001001379|7891001001379;;;"
                       "mesclado\r\n")))
        << conteudo.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("  verificação: ok"))) << e.saida.toStdString();
    // The survivors keep the barcode as they had it, blank and zeros included; it is not rewritten
    // to a standard form.
    EXPECT_EQ(
        valor(QStringLiteral("select string_agg(cod || ':' || codbar, ',' order by cod) from mercador where cod between 901 and 999")),
        QStringLiteral("903:7891001001379 ,912:0000096385074"));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(codbar, ',' order by cod) from mercodbar where codmer = 903")),
              QStringLiteral("000901,000902,07891001001379,7891001001379"));
    // The same for the short one: the code 911 in six digits, and the eight-digit form that 911
    // had.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(codbar, ',' order by cod) from mercodbar where codmer = 912")),
              QStringLiteral("000911,96385074"));
    // One row for each of the five products was inserted: three now point at 903 and two at 912,
    // so none was lost.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from itevenco where codmer in (903, 912)")), QStringLiteral("5"));
    // The journal keeps the option, as the history shows it.
    const Execucao diario = roda(local() + QStringList{QStringLiteral("--diario")});
    EXPECT_TRUE(diario.saida.contains(QStringLiteral("códigos equivalentes"))) << diario.saida.toStdString();

    e = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_EQ(dump(), antes);
}

// A run that would change nothing says so and ends, without its questions (nor --sim's yes), a log or a journal run.
TEST_F(Cli, nadaAMesclarDizSemPerguntarNemGravar)
{
    // Merges everything that can be merged, so that the first case below finds no duplicates left.
    // It also makes the journal, whose number of runs must not grow afterwards.
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    const QStringList antes = dump();
    const QString rodadas = QStringLiteral("select count(*) from mesclagem.rodada");
    const QString rodadasAntes = valor(rodadas);
    const qsizetype registrosAntes = registros().size();
    const QString nadaFeito = QStringLiteral("Nada foi feito, e nenhuma execução foi gravada no diário.");
    // One case for each reason to have nothing to do: no duplicates anywhere, a barcode that no
    // product has, and a barcode with a single product. The second comes without --sim on a
    // terminal, to show that not even the questions are asked.
    const struct {
        const char* nome;
        QStringList argumentos;
        Entrada entrada;
        QStringList linhas;
    } casos[] = {
        {"tudo_ja_mesclado",
         {QStringLiteral("--sim")},
         Entrada::Fechada,
         {QStringLiteral("Nada a mesclar: nenhum código de barras tem produtos duplicados."), nadaFeito}},
        {"codigo_sem_produto_no_terminal",
         {QStringLiteral("--codbar"), QStringLiteral("999")},
         Entrada::Terminal,
         {QStringLiteral("Nada a mesclar: nenhum produto tem o código de barras \"999\"."),
          QStringLiteral("Confira o código de barras de --codbar."), nadaFeito}},
        {"codigo_de_um_produto",
         {QStringLiteral("--codbar"), QStringLiteral("7891000500012"), QStringLiteral("--sim")},
         Entrada::Fechada,
         {QStringLiteral("Nada a mesclar: o código de barras \"7891000500012\" não tem duplicados:"),
          QStringLiteral("ele tem um produto só."), nadaFeito}},
    };
    // Nothing is typed for the case on the terminal: if the program asked a question, it would
    // wait for an answer until roda gives up and fails the test.
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const Execucao e = roda(local() + caso.argumentos, caso.entrada);
        EXPECT_EQ(e.codigo, 0) << e.erros.toStdString();
        // The output is compared whole, so neither a summary nor the line with a log's path may
        // appear.
        EXPECT_EQ(e.linhasSaida(), caso.linhas) << e.saida.toStdString();
        EXPECT_FALSE(e.erros.contains(Titulo)) << e.erros.toStdString();
    }
    EXPECT_EQ(dump(), antes);
    EXPECT_EQ(valor(rodadas), rodadasAntes);
    EXPECT_EQ(registros().size(), registrosAntes);
}

// A password typed on the terminal for the line before the questions is the run's too: asked once, and the run goes.
TEST_F(Cli, senhaDigitadaAntesDasPerguntasServeParaAExecucao)
{
    // Brings the generic barcodes, without which there would be no line to print before the
    // questions and no reason to connect so early.
    executa(QString::fromUtf8(Genericos));
    const QByteArray senha = "s3nh@-de-teste";
    const QString papel = papelComSenha(senha);

    PseudoTerminal pty;
    QProcess p;
    p.setProcessEnvironment(ambiente());
    const int fd = pty.escravo();
    p.setChildProcessModifier([fd] { dup2(fd, STDIN_FILENO); });
    // The role has rights on the store's tables and sequences but was not granted the creation of
    // a schema, which a journal needs; hence --sem-diario.
    p.start(QStringLiteral(MESCLAR_CLI), local() + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--sem-diario")});
    // Each answer goes in once its question is out: echo is off only while the password is asked.
    QByteArray erros;
    // One deadline for all the waits together, not one for each.
    QDeadlineTimer prazo(60000);
    // Waits until the text has been seen the given number of times in all that was written so far.
    // Counting is needed because the three questions end in the same prompt: the first one, still
    // in the buffer, would otherwise satisfy the wait for the second. On a timeout or an early
    // exit it returns without failing, and the checks at the end report it.
    const auto espera = [&](const QByteArray& texto, int vezes) {
        while (erros.count(texto) < vezes && !prazo.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            erros += p.readAllStandardError();
        }
    };
    espera(QStringLiteral("Senha do usuário %1 no banco: ").arg(papel).toUtf8(), 1);
    pty.digita(senha + '\n');
    for (int k = 1; k <= 3; ++k) {
        espera(QStringLiteral(" [s/N] ").toUtf8(), k);
        pty.digita("s\n");
    }
    ASSERT_TRUE(p.waitForFinished(60000));
    erros += p.readAllStandardError();
    const QString texto = QString::fromUtf8(erros);

    EXPECT_EQ(p.exitCode(), 0) << texto.toStdString();
    // The run goes on over the connection or password of the count; a second prompt would also
    // have taken an "s" as the password.
    EXPECT_EQ(texto.count(QStringLiteral("Senha do usuário")), 1) << texto.toStdString();
    // A text that is not found has index -1, which would pass this comparison; the check after it
    // closes that gap.
    EXPECT_LT(texto.indexOf(AvisoGenericos), texto.indexOf(Titulo)) << texto.toStdString();
    EXPECT_GE(texto.indexOf(AvisoGenericos), 0) << texto.toStdString();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("  Produtos excluídos (duplicados): 5")));
    // The products 801, 802, 803, 811 and 812, left out although all three answers were yes.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where cod between 801 and 812")), QStringLiteral("5"));
}

// The role is made without a password, the environment offers none, and standard input is not a
// terminal, so there is nobody to ask. The program must fail with a message that names the user
// instead of waiting for input.
TEST_F(Cli, semSenhaNemTerminalFalhaComAMensagemDoBanco)
{
    const QString papel = QStringLiteral("mesclar_senha_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login in role mesclar_senha").arg(papel));
    const Execucao e = roda(local() + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--sim")});
    EXPECT_EQ(e.codigo, 1);
    EXPECT_TRUE(e.erros.contains(QStringLiteral("senha do usuário ") + papel)) << e.erros.toStdString();
}

// A server older than the oldest supported is refused on every path before anything is read or changed.
TEST_F(Cli, ServidorAntigoRecusadoAntesDeTudo)
{
    // Before PostgreSQL 10 the number is made of major, minor and patch: 90624 is 9, 06 and 24,
    // which the message gives as 9.6. Only what the program is told changes; the server behind it
    // is the real one.
    versaoDita_ = QStringLiteral("90624");
    const QStringList antes = dump();
    // Each way into the database has to make the check itself: merge, simulation, preview, history
    // and undo.
    const QList<QStringList> caminhos = {{QStringLiteral("--sim")},
                                         {QStringLiteral("--simular")},
                                         {QStringLiteral("--previa")},
                                         {QStringLiteral("--diario")},
                                         {QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")}};
    for (const QStringList& caminho : caminhos) {
        SCOPED_TRACE(caminho.join(u' ').toStdString());
        const Execucao e = roda(local() + caminho);
        EXPECT_EQ(e.codigo, 1);
        EXPECT_TRUE(e.erros.contains(
            QStringLiteral("O servidor da loja é o PostgreSQL 9.6; a ferramenta funciona com o 10 ou mais novo. Nada foi alterado.")))
            << e.erros.toStdString();
    }
    EXPECT_EQ(dump(), antes);
    // The history and the undo need the journal, so this also shows that neither created its
    // schema before the refusal.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from pg_namespace where nspname = 'mesclagem'")), QStringLiteral("0"));
}

// Progress has two forms: plain lines when standard error is a pipe, as in most tests here, and a
// bar redrawn in place when it is a terminal. This test gives the program a terminal there and
// reads the control characters it receives.
TEST_F(Cli, numTerminalOAndamentoEUmaBarraRedesenhadaNoLugar)
{
    // A group near the end takes over a second, in a batch of its own: the first groups are drawn before it.
    executa(QStringLiteral("create function devagar() returns trigger language plpgsql as "
                           "$$ begin perform pg_sleep(1.2); return old; end $$;"
                           "create trigger devagar before delete on mercador for each row when (old.cod = 1234567) "
                           "execute procedure devagar()"));
    // A batch of one group lets the bar move between groups; in a single batch the slow deletion
    // would hold back the first drawing too. The bar is on standard error, so that stream must be
    // the terminal as well.
    const Execucao e = roda(local() + QStringList{QStringLiteral("--simular"), QStringLiteral("--lote"), QStringLiteral("1")},
                            Entrada::TerminalTambemNosErros);
    ASSERT_EQ(e.codigo, 0);
    const QString tela = QString::fromUtf8(e.terminal);
    // A carriage return goes back to the start of the line to draw the bar over the old one, and
    // ESC [K erases what is left of a longer one.
    EXPECT_TRUE(tela.contains(QStringLiteral("\r[")) && tela.contains(QStringLiteral("\x1b[K"))) << e.terminal.toStdString();
    EXPECT_FALSE(tela.contains(QStringLiteral("códigos de barras a examinar")));
    // The rate shows only once there is a second to measure it by: not on the first bar, but on the closing line.
    QStringList barras = tela.split(u'\r', Qt::SkipEmptyParts);
    // Splitting at the carriage returns gives one piece for each redraw; pieces that do not begin
    // with the bar's bracket are other text and are dropped.
    barras.removeIf([](const QString& b) { return !b.startsWith(u'['); });
    ASSERT_FALSE(barras.isEmpty()) << e.terminal.toStdString();
    EXPECT_TRUE(barras.first().contains(QStringLiteral(" códigos de barras (")) && !barras.first().contains(QStringLiteral("por segundo")))
        << e.terminal.toStdString();
    // The time as Brazil writes it, with a comma.
    EXPECT_TRUE(tela.contains(QRegularExpression(QStringLiteral("Ref: [^\n]*, \\d+ por segundo, \\d+,\\d s\r?\n"))))
        << e.terminal.toStdString();
}

// Runs the common failures, which are shared with other tests through CenariosFalha, on the
// command line. A derived suite changes only the mode of the run and the scenarios, and confere
// does the rest.
class FalhaComum : public Cli, public ::testing::WithParamInterface<CenarioFalha> {
protected:
    // The same sentence as the window's error box, after the program's name, with the server's text kept.
    void confere(const char* modo)
    {
        const CenarioFalha& caso = GetParam();
        // The path is where the program looks for its own settings, under the XDG_CONFIG_HOME that
        // ambiente sets. The result stays in a variable, so that it lives until the run is over.
        const auto preparo = PreparaFalha(caso, pasta_.path(), servidor(), nomeBanco(),
                                          pasta_.filePath(QStringLiteral("config/mesclar-produtos/mesclar-produtos.ini")));
        // ambiente turns this into PGPASSWORD, so it has to be set before roda is called.
        senha_ = preparo->senha;
        const Execucao e = roda(local() + QStringList{QString::fromLatin1(modo)});

        EXPECT_EQ(e.codigo, 1);
        // The search starts at the program's name, so that the sentence counts only as part of the
        // final message and not of progress text printed earlier.
        const qsizetype inicio = e.erros.indexOf(QStringLiteral("mesclar-produtos-cli: "));
        ASSERT_GE(inicio, 0) << e.erros.toStdString();
        const QString mensagem = e.erros.mid(inicio);
        EXPECT_TRUE(mensagem.contains(caso.frase)) << e.erros.toStdString();
        EXPECT_TRUE(mensagem.contains(caso.doServidor)) << e.erros.toStdString();
    }
};

TEST_P(FalhaComum, dizOQueConferirDepoisDoNomeDoPrograma) { confere("--sim"); }

INSTANTIATE_TEST_SUITE_P(Cli, FalhaComum, ::testing::ValuesIn(CenariosFalha()),
                         [](const ::testing::TestParamInfo<CenarioFalha>& i) { return std::string(i.param.nome); });

// The preview only reads, so it meets only the failures of connecting; it says them as a run does, with its status.
class FalhaComumNaPrevia : public FalhaComum {};

TEST_P(FalhaComumNaPrevia, dizOQueConferirComoUmaExecucao) { confere("--previa"); }

// The scenarios that fail while connecting, picked by name from the full list and kept in its
// order. The names must be spelt as in CenariosFalha: one that matches nothing simply adds no
// case.
std::vector<CenarioFalha> CenariosDaConexao()
{
    const QList<QByteArray> daConexao = {"arquivo_ausente", "database_vazio", "servidor_inacessivel", "banco_inexistente", "senha_errada"};
    std::vector<CenarioFalha> casos;
    for (const CenarioFalha& c : CenariosFalha())
        if (daConexao.contains(QByteArray(c.nome)))
            casos.push_back(c);
    return casos;
}

INSTANTIATE_TEST_SUITE_P(Cli, FalhaComumNaPrevia, ::testing::ValuesIn(CenariosDaConexao()),
                         [](const ::testing::TestParamInfo<CenarioFalha>& i) { return std::string(i.param.nome); });

// --previa only reads, asks nothing even without a terminal, and prints each group with what the run would move;
// --relatorio writes the same groups as CSV.
TEST_F(Cli, previaMostraOsGruposSemAlterarNadaEGravaOCsv)
{
    // The preview runs here with standard input closed and without --sim. A merge would end with
    // status 2 in that situation, for want of a terminal to confirm on.
    const QStringList antes = dump();
    const QString csv = pasta_.filePath(QStringLiteral("prévia.csv"));
    const Execucao e = roda(local() + QStringList{QStringLiteral("--previa"), QStringLiteral("--relatorio"), csv});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_EQ(dump(), antes);
    const QStringList linhas = e.linhasSaida();
    ASSERT_FALSE(linhas.isEmpty());
    EXPECT_TRUE(linhas.first().startsWith(QStringLiteral("Código de barras"))) << e.saida.toStdString();
    // The rice group: 20 stays, 12 and 15 go, each on a line of its own.
    const qsizetype arroz = linhas.indexOf(QRegularExpression(QStringLiteral("^7891000100012 .* 20 +Arroz tipo 1 5kg +12 +Arroz.*")));
    // The group's line holds the barcode, the survivor 20 and the first product that leaves. The
    // number of blanks between columns is left open in the pattern.
    ASSERT_GE(arroz, 0) << e.saida.toStdString();
    // The second product that leaves follows on the next line with only its own columns: code,
    // description and the extra barcode made from the code. simplified() removes the padding.
    EXPECT_TRUE(linhas[arroz + 1].simplified() == QStringLiteral("15 Arroz tipo 1 5kg 000015")) << linhas[arroz + 1].toStdString();
    // 12 and 15 go into 20, 30 into 33, 40 into 41 and 1234567 into 1234568: five products in four
    // groups. The products without a barcode, 50, 51, 60 and 61, are not merged although they look
    // alike.
    EXPECT_TRUE(linhas.contains(QStringLiteral("Produtos excluídos (duplicados): 5"))) << e.saida.toStdString();
    EXPECT_TRUE(linhas.contains(QStringLiteral("Grupos com duplicados mesclados: 4")));
    EXPECT_TRUE(e.saida.contains(QStringLiteral("Relatório gravado em ") + csv));
    EXPECT_TRUE(e.erros.contains(QStringLiteral("prévia:")));

    QFile arquivo(csv);
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QByteArray conteudo = arquivo.readAll();
    // The three bytes are the UTF-8 byte order mark, by which spreadsheet programs know the
    // encoding; they are cut off before the records are read.
    ASSERT_TRUE(conteudo.startsWith("\xEF\xBB\xBF"));
    const QStringList registros = QString::fromUtf8(conteudo.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and one record for each of the four groups.
    ASSERT_EQ(registros.size(), 5) << conteudo.toStdString();
    EXPECT_EQ(registros[0],
              QStringLiteral("codigo_barras;cor;tamanho;fica;descricao;saem;descricoes_saem;itepedsa;itepeden;itedev;"
                             "itedevco;itedifes;itetrode;itevenco;mercodbar;itetabpr;codigos_extras;descricoes_diferentes;erros"));
    // Products 12 and 15 leave, each with one row in each of the seven item tables, hence seven
    // times 2. Then 1 for the extra barcode 0000015, which points at 15, and 4 for the prices, two
    // products in two price tables. The two empty fields at the end say that there is neither a
    // suspicion nor an error.
    EXPECT_TRUE(registros.contains(QStringLiteral("7891000100012;;;20;Arroz tipo 1 5kg;12|15;Arroz tipo 1 5kg | Arroz tipo 1 5kg;"
                                                  "2;2;2;2;2;2;2;1;4;000012|000015;;")))
        << conteudo.toStdString();
}

// Reads a report as a spreadsheet program does: UTF-8 after the BOM, ';' between fields, CRLF between records, quoted
// fields with doubled quotes and line breaks kept.
QList<QStringList> leCsv(const QByteArray& bytes)
{
    // Strict on purpose: a missing mark here, an unclosed quote or a last record without CRLF
    // fails the test, but whatever was read is still returned.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString texto = QString::fromUtf8(bytes.mid(3));
    QList<QStringList> registros;
    QStringList registro;
    QString campo;
    bool aspas = false;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        if (aspas) {
            // Inside quotes, two quotation marks stand for one, so this has to be tried before the
            // mark that closes the field. The field "a""b" with its outer marks reads as a"b; the
            // second mark is stepped over.
            if (c == u'"' && i + 1 < texto.size() && texto[i + 1] == u'"')
                campo += texto[++i];
            else if (c == u'"')
                aspas = false;
            else
                campo += c;
        } else if (c == u'"') {
            aspas = true;
        } else if (c == u';') {
            // Hands the finished field over and leaves campo empty for the next one, in a single
            // step. Two separators in a row thus give an empty field, not a missing one.
            registro << std::exchange(campo, {});
        } else if (c == u'\r' && i + 1 < texto.size() && texto[i + 1] == u'\n') {
            // Only the pair CR LF ends a record, and only outside quotes; inside them the branch
            // above keeps both characters in the field.
            registro << std::exchange(campo, {});
            registros << std::exchange(registro, {});
            ++i;
        } else {
            // A CR or LF standing alone is kept as part of the field, so a wrong line ending shows
            // up in the comparison.
            campo += c;
        }
    }
    // At the end, open quotes mean a field that was never closed, and anything left over means
    // that the last record had no CRLF.
    EXPECT_FALSE(aspas) << "aspas sem fechar";
    EXPECT_TRUE(registro.isEmpty() && campo.isEmpty()) << "último registro sem CRLF";
    return registros;
}

// The same for a file. If it cannot be opened the test is marked as failed and reading goes on
// with no bytes, which gives an empty list.
QList<QStringList> leCsv(const QString& arquivo)
{
    QFile f(arquivo);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << arquivo.toStdString();
    return leCsv(f.readAll());
}

// Descriptions that a CSV must quote: the separator, quotes and a line break.
const QString DescricoesDificeis
    = QStringLiteral("update mercador set mer = 'Arroz; \"tipo 1\"' || chr(13) || chr(10) || '5kg' where cod = 20;"
                     "update mercador set mer = 'Camiseta \"azul\"; P' where cod = 33");

// A mode with the words its report uses for the outcome of a group.
struct CasoRelatorio {
    const char* nome;
    const char* modo;
    QString mesclado; // the word of the status column
    QString recusado;
};

void PrintTo(const CasoRelatorio& c, std::ostream* os) { *os << c.nome; }

class RelatorioDaExecucao : public Cli, public ::testing::WithParamInterface<CasoRelatorio> {};

// --relatorio with a simulation or a run: one record per group with duplicates that went through or was refused,
// its "erro:" lines in a column, every awkward description read back whole.
TEST_P(RelatorioDaExecucao, listaCadaGrupoComSuasLinhasDeErro)
{
    const CasoRelatorio& caso = GetParam();
    // Changes the descriptions of 20 and 33. Both stay in their groups, so their descriptions are
    // the ones the report must print.
    executa(DescricoesDificeis);
    // Refuses the row of product 15, so that the report has one refused group beside three merged
    // ones.
    executa(QStringLiteral("create function recusa() returns trigger language plpgsql as $$ begin "
                           "if old.codmer = 15 then raise exception 'item do produto 15 bloqueado'; end if; return new; end $$; "
                           "create trigger recusa before update on itedevco for each row execute procedure recusa()"));
    const QString csv = pasta_.filePath(QStringLiteral("relatório.csv"));
    const Execucao e = roda(local() + QStringList{QString::fromLatin1(caso.modo), QStringLiteral("--relatorio"), csv});
    ASSERT_EQ(e.codigo, 5) << e.erros.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("Relatório gravado em ") + csv)) << e.saida.toStdString();

    const QString recusa = QStringLiteral("erro:IteDevCo 12,15 (grupo não mesclado: item do produto 15 bloqueado)");
    // The whole report, in the order of the barcodes. The refused group still has a record with
    // its survivor, but nothing left it and no extra barcode was made, so those two fields are
    // empty and the reason stands in the error column. The first description holds the separator,
    // quotation marks and a line break, and must come back as it is in the store.
    EXPECT_EQ(leCsv(csv),
              (QList<QStringList>{
                  {QStringLiteral("codigo_barras"), QStringLiteral("cor"), QStringLiteral("tamanho"), QStringLiteral("fica"),
                   QStringLiteral("descricao"), QStringLiteral("saem"), QStringLiteral("codigos_extras"),
                   QStringLiteral("descricoes_diferentes"), QStringLiteral("erros"), QStringLiteral("situacao")},
                  {QStringLiteral("7891000100012"),
                   {},
                   {},
                   QStringLiteral("20"),
                   QStringLiteral("Arroz; \"tipo 1\"\r\n5kg"),
                   {},
                   {},
                   {},
                   recusa,
                   caso.recusado},
                  {QStringLiteral("7891000200019"),
                   QStringLiteral("AZ"),
                   QStringLiteral("P"),
                   QStringLiteral("33"),
                   QStringLiteral("Camiseta \"azul\"; P"),
                   QStringLiteral("30"),
                   QStringLiteral("000030"),
                   {},
                   {},
                   caso.mesclado},
                  {QStringLiteral("7891000300016"),
                   {},
                   {},
                   QStringLiteral("41"),
                   QStringLiteral("Feijão carioca 1kg"),
                   QStringLiteral("40"),
                   QStringLiteral("000040"),
                   {},
                   {},
                   caso.mesclado},
                  {QStringLiteral("7891000400013"),
                   {},
                   {},
                   QStringLiteral("1234568"),
                   QStringLiteral("Óleo de soja 900ml"),
                   QStringLiteral("1234567"),
                   QStringLiteral("1234567"),
                   {},
                   {},
                   caso.mesclado},
              }));
}

// A simulation says what would happen and a run what did happen; everything else in the two
// reports is the same.
INSTANTIATE_TEST_SUITE_P(Cli, RelatorioDaExecucao,
                         ::testing::Values(CasoRelatorio{"simulacao", "--simular", QStringLiteral("seria mesclado"),
                                                         QStringLiteral("seria recusado")},
                                           CasoRelatorio{"mesclagem", "--sim", QStringLiteral("mesclado"), QStringLiteral("recusado")}),
                         [](const ::testing::TestParamInfo<CasoRelatorio>& i) { return std::string(i.param.nome); });

// The columns a run knows as the preview does have the preview's names, in its order, and say the same of each group.
TEST_F(Cli, relatorioDaSimulacaoConcordaComODaPrevia)
{
    executa(DescricoesDificeis);
    const QString previa = pasta_.filePath(QStringLiteral("previa.csv"));
    const QString simulacao = pasta_.filePath(QStringLiteral("simulacao.csv"));
    // Neither command changes the store, so both reports describe the same groups.
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--previa"), QStringLiteral("--relatorio"), previa}).codigo, 0);
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--simular"), QStringLiteral("--relatorio"), simulacao}).codigo, 0);
    const QList<QStringList> p = leCsv(previa);
    const QList<QStringList> s = leCsv(simulacao);
    ASSERT_EQ(p.size(), 5);
    ASSERT_EQ(s.size(), p.size());
    QList<qsizetype> naPrevia; // where each shared column of the simulation's report is in the preview's
    for (const QString& coluna : s.first())
        if (p.first().contains(coluna))
            naPrevia << p.first().indexOf(coluna);
    // All columns of the simulation's report but one have to exist in the preview's under the same
    // name.
    EXPECT_EQ(naPrevia.size(), s.first().size() - 1) << "só situacao é nova";
    EXPECT_TRUE(std::is_sorted(naPrevia.cbegin(), naPrevia.cend())) << "colunas em outra ordem";
    // Column c of the simulation is compared with position naPrevia[c] of the preview. The two run
    // in step only because the one new column, situacao, is the last: a new column placed before
    // others would shift them. Row 0 is the header.
    for (qsizetype r = 1; r < s.size(); ++r)
        for (qsizetype c = 0; c < naPrevia.size(); ++c)
            EXPECT_EQ(s[r][c], p[r][naPrevia[c]]) << s.first()[c].toStdString() << " do grupo " << r;
}

// A cell is read as a pair of type and value, "s" for text and "n" for number. Anything but text
// fails the test here, which is how codes stored as numbers, without their leading zeros, are
// caught.
QString TextoCelula(const QJsonValue& celula)
{
    const QJsonArray c = celula.toArray();
    EXPECT_EQ(c.at(0).toString(), QStringLiteral("s")) << "não é texto: " << QJsonDocument(c).toJson().toStdString();
    return c.at(1).toString();
}

// A mode, with whether it leaves the store merged.
struct CasoPlanilha {
    const char* nome;
    const char* modo;
    bool mescla; // the store changes: the extra barcodes are there to compare with
};

void PrintTo(const CasoPlanilha& c, std::ostream* os) { *os << c.nome; }

class PlanilhaDoRelatorio : public Cli, public ::testing::WithParamInterface<CasoPlanilha> {};

// --relatorio ARQUIVO.xlsx: codes and barcodes are text cells holding the store's value (leading zeros and long
// barcodes whole), counts are numbers, the header bold and frozen under an autofilter, and a second sheet has the
// totals and the options.
TEST_P(PlanilhaDoRelatorio, guardaCodigosComoTextoEContagensComoNumeros)
{
    const CasoPlanilha& caso = GetParam();
    // A barcode a spreadsheet would read as the number 123.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values"
                           " (501, '000123', null, null, 1, 'Zero à esquerda'), (502, '000123', null, null, 1, 'Zero à esquerda')"));
    const QString xlsx = pasta_.filePath(QStringLiteral("relatório.xlsx"));
    const Execucao e = roda(local() + QStringList{QString::fromLatin1(caso.modo), QStringLiteral("--relatorio"), xlsx});
    ASSERT_LE(e.codigo, 5) << e.erros.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("Relatório gravado em ") + xlsx)) << e.saida.toStdString();

    // Each sheet comes as an object with its name, its layout and its rows; the first has the
    // groups, the second the totals.
    const QJsonArray folhas = lePlanilha(xlsx);
    ASSERT_EQ(folhas.size(), 2);
    const QJsonObject grupos = folhas[0].toObject();
    EXPECT_EQ(grupos[QStringLiteral("nome")].toString(), QStringLiteral("Grupos"));
    EXPECT_TRUE(grupos[QStringLiteral("negrito")].toBool());
    // Panes frozen at A2 keep row 1, the header, in view while the rest scrolls.
    EXPECT_EQ(grupos[QStringLiteral("congelada")].toString(), QStringLiteral("A2"));
    const QJsonArray linhas = grupos[QStringLiteral("linhas")].toArray();
    ASSERT_GE(linhas.size(), 2);
    QStringList cabecalho;
    for (const QJsonValue& c : linhas[0].toArray())
        cabecalho << TextoCelula(c);
    EXPECT_TRUE(grupos[QStringLiteral("filtro")].toString().startsWith(QStringLiteral("A1:"))) << "sem autofiltro";
    // Columns are found by their headings, since the preview and the run need not have the same
    // ones. The item column may be missing, which is why the check below does not ask for it.
    const qsizetype codbar = cabecalho.indexOf(QStringLiteral("Código de barras"));
    const qsizetype fica = cabecalho.indexOf(QStringLiteral("Fica"));
    const qsizetype saem = cabecalho.indexOf(QStringLiteral("Saem"));
    const qsizetype extras = cabecalho.indexOf(QStringLiteral("Códigos extras"));
    const qsizetype pedidos = cabecalho.indexOf(QStringLiteral("Itens de pedidos de saída"));
    ASSERT_TRUE(codbar >= 0 && fica >= 0 && saem >= 0 && extras >= 0) << cabecalho.join(u'|').toStdString();

    bool achouZeros = false;
    for (qsizetype l = 1; l < linhas.size(); ++l) {
        SCOPED_TRACE(l);
        const QJsonArray r = linhas[l].toArray();
        const QString barras = TextoCelula(r[codbar]);
        const QString sobrevivente = TextoCelula(r[fica]);
        achouZeros = achouZeros || barras == QStringLiteral("000123");
        // Whatever the mode, the survivor is still in the store with its barcode, so the cell can
        // be compared with the database, zeros included.
        EXPECT_EQ(valor(QStringLiteral("select codbar from mercador where cod = %1").arg(sobrevivente.toLongLong())), barras);
        // A group from which nothing leaves has an empty cell, not an empty text, and TextoCelula
        // would fail on it.
        const QString saemTexto = r[saem].isNull() ? QString() : TextoCelula(r[saem]);
        EXPECT_FALSE(saemTexto.contains(u',')) << saemTexto.toStdString();
        const QStringList codigosExtras = r[extras].isNull() ? QStringList() : TextoCelula(r[extras]).split(u'|');
        // Each product that leaves gives one extra barcode, its own code. An empty text is handled
        // apart because splitting it gives a list with one empty entry, not an empty list.
        EXPECT_EQ(codigosExtras.size(), saemTexto.isEmpty() ? 0 : saemTexto.split(u'|').size());
        // Only a real run puts the extra barcodes into mercodbar; after a preview or a simulation
        // there is nothing to find.
        if (caso.mescla) {
            for (const QString& extra : codigosExtras) {
                EXPECT_EQ(
                    valor(QStringLiteral("select count(*) from mercodbar where codbar = '%1' and codmer = %2").arg(extra, sobrevivente)),
                    QStringLiteral("1"))
                    << extra.toStdString();
            }
        }
        // Counts must be numeric cells, so that a spreadsheet can add them up.
        if (pedidos >= 0) {
            EXPECT_EQ(r[pedidos].toArray().at(0).toString(), QStringLiteral("n"));
        }
    }
    EXPECT_TRUE(achouZeros) << "o grupo 000123 não está na planilha";

    const QJsonObject totais = folhas[1].toObject();
    EXPECT_EQ(totais[QStringLiteral("nome")].toString(), QStringLiteral("Totais"));
    const QMap<QString, QJsonArray> valores = ValoresDosTotais(totais);
    // The five of the small store plus 501, which goes into 502.
    EXPECT_EQ(valores.value(QStringLiteral("Produtos excluídos (duplicados)")), (QJsonArray{QStringLiteral("n"), 6}));
    EXPECT_EQ(valores.value(QStringLiteral("Tirar as cores")), (QJsonArray{QStringLiteral("s"), QStringLiteral("não")}));
    EXPECT_EQ(valores.value(QStringLiteral("Código de barras")), (QJsonArray{QStringLiteral("s"), QStringLiteral("todos")}));
}

INSTANTIATE_TEST_SUITE_P(Cli, PlanilhaDoRelatorio,
                         ::testing::Values(CasoPlanilha{"previa", "--previa", false}, CasoPlanilha{"simulacao", "--simular", false},
                                           CasoPlanilha{"mesclagem", "--sim", true}),
                         [](const ::testing::TestParamInfo<CasoPlanilha>& i) { return std::string(i.param.nome); });

// The CSV's lists of codes use no comma, which a spreadsheet in Brazil reads as a decimal point.
TEST_F(Cli, relatorioCsvNaoUsaVirgulaNasListas)
{
    // The preview comes first because it leaves the duplicates in place for the run.
    for (const QString& modo : {QStringLiteral("--previa"), QStringLiteral("--sim")}) {
        SCOPED_TRACE(modo.toStdString());
        const QString csv = pasta_.filePath(modo.mid(2) + QStringLiteral(".csv"));
        ASSERT_LE(roda(local() + QStringList{modo, QStringLiteral("--relatorio"), csv}).codigo, 5);
        const QList<QStringList> registros = leCsv(csv);
        ASSERT_GT(registros.size(), 1);
        for (const QString& coluna : {QStringLiteral("saem"), QStringLiteral("codigos_extras")}) {
            const qsizetype c = registros.first().indexOf(coluna);
            ASSERT_GE(c, 0);
            // Records whether some field really held more than one code, such as 12|15 for the
            // rice. Without it, a report without lists would pass the check for commas.
            bool lista = false;
            for (const QStringList& r : registros.mid(1)) {
                EXPECT_FALSE(r[c].contains(u',')) << r[c].toStdString();
                lista = lista || r[c].contains(u'|');
            }
            EXPECT_TRUE(lista) << "nenhuma lista de códigos em " << coluna.toStdString();
        }
    }
}

// A report that cannot be written is found before the run: nothing is asked and nothing is done.
TEST_F(Cli, relatorioQueNaoPodeSerGravadoNaoDeixaComecar)
{
    // The report's folder does not exist. The check comes before the merge because a report that
    // failed afterwards would leave a merged store without the list that was asked for.
    const QStringList antes = dump();
    const QString csv = pasta_.filePath(QStringLiteral("não-existe/relatório.csv"));
    const Execucao e = roda(local() + QStringList{QStringLiteral("--sim"), QStringLiteral("--relatorio"), csv});
    EXPECT_EQ(e.codigo, 1);
    EXPECT_TRUE(e.erros.contains(QStringLiteral("não foi possível gravar o relatório em ") + csv)) << e.erros.toStdString();
    EXPECT_TRUE(e.erros.contains(QStringLiteral("nada foi feito"))) << e.erros.toStdString();
    EXPECT_EQ(dump(), antes);
    // Not even a log is begun, since no run took place.
    EXPECT_TRUE(registros().isEmpty());
}

// What a failed journalled run says, in its log (both ways) and on the terminal (its own only), so the groups it
// wrote can be undone.
const QString DesfazerExecucao1 = QStringLiteral("O que a execução 1 gravou antes da falha continua no banco, no diário; para desfazer: "
                                                 "--desfazer 1 na linha de comando, ou o botão Histórico na janela.");
const QString DesfazerExecucao1NoTerminal
    = QStringLiteral("O que a execução 1 gravou antes da falha continua no banco, no diário; para desfazer: --desfazer 1.");

// One run and what its log must hold, from the header to the last line.
struct CasoRegistro {
    const char* nome;
    QStringList opcoes;
    QString preparo; // SQL run on the store first
    int codigo;
    QStringList linhas; // lines the log holds, in this order ("USUARIO" is the database user)
    QString resultado; // the start of its last line
    bool resumo; // the summary is in the log
};

void PrintTo(const CasoRegistro& c, std::ostream* os) { *os << c.nome; }

class RegistroDaExecucao : public Cli, public ::testing::WithParamInterface<CasoRegistro> {};

// Every run and simulation leaves a log of its own under the user's data folder, named when it started, and the
// program says where. A user with a password: it is never written.
TEST_P(RegistroDaExecucao, guardaOpcoesBancoUsuarioErrosResumoEDesfecho)
{
    const CasoRegistro& caso = GetParam();
    const QByteArray senha = "s3nh@-do-registro";
    const QString papel = papelComSenha(senha);
    // The journal is a schema of its own, and papelComSenha gives rights on the existing tables
    // and sequences only.
    executa(QStringLiteral("grant create on database %1 to %2").arg(nomeBanco(), papel));
    // Gives each merged group an "erro:" line, so that the log has errors to show in every case.
    executa(QStringLiteral("drop table itedev"));
    if (!caso.preparo.isEmpty())
        executa(caso.preparo);
    // Set after the store is prepared and before the run; from here on the program receives it in
    // its environment, and it must not turn up in the log.
    senha_ = senha;

    // One second of margin before the run, for comparing with the time in the log's name.
    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    const Execucao e = roda(local() + QStringList{QStringLiteral("--usuario"), papel} + caso.opcoes);
    ASSERT_EQ(e.codigo, caso.codigo) << e.erros.toStdString();

    const QStringList arquivos = registros();
    ASSERT_EQ(arquivos.size(), 1);
    const QString caminho = pastaRegistros().filePath(arquivos.first());
    // Said with the summary; after the message of a failure.
    EXPECT_TRUE((caso.codigo == 1 ? e.erros : e.saida).contains(LinhaRegistro + caminho + u'\n'))
        << e.saida.toStdString() << e.erros.toStdString();
    // The name is "execucao-" (nine characters) followed by the start time, whose format fills 17:
    // ten for the date, a hyphen and six for the time.
    const QDateTime quando = QDateTime::fromString(arquivos.first().mid(9, 17), QStringLiteral("yyyy-MM-dd-HHmmss"));
    // The name carries no milliseconds, so those of the lower bound are removed too; otherwise a
    // run begun within that second could seem to have started too early.
    EXPECT_TRUE(quando >= antes.addMSecs(-antes.time().msec()) && quando <= QDateTime::currentDateTime()) << arquivos.first().toStdString();

    const QString registro = le(caminho);
    EXPECT_FALSE(registro.contains(QString::fromLatin1(senha)));
    const QStringList linhas = registro.split(u'\n', Qt::SkipEmptyParts);
    // Where the search for the next expected line begins: just after the last one found, which is
    // what enforces the order. A line that is missing leaves it where it was, so the lines after
    // it are still looked for and reported on their own.
    qsizetype de = 0;
    for (QString esperada : caso.linhas) {
        // The folder, the database and the role are known only while the test runs, so the cases
        // name them by words that are replaced here.
        esperada.replace(QStringLiteral("USUARIO"), papel)
            .replace(QStringLiteral("PASTA"), pasta_.path())
            .replace(QStringLiteral("BANCO"), nomeBanco());
        const qsizetype i = linhas.indexOf(esperada, de);
        EXPECT_GE(i, 0) << "falta, ou fora de ordem: " << esperada.toStdString() << "\n" << registro.toStdString();
        de = std::max(de, i + 1);
    }
    // A run that fails has no summary in its log. The multiline option lets the pattern match a
    // heading at the start of any line.
    EXPECT_EQ(registro.contains(QRegularExpression(QStringLiteral("^Resumo.*:$"), QRegularExpression::MultilineOption)), caso.resumo)
        << registro.toStdString();
    EXPECT_TRUE(registro.contains(QRegularExpression(QStringLiteral("\nFim: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"))))
        << registro.toStdString();
    // The line break in front ties the text to the start of a line; a case that ends in a line
    // break itself asks for the complete line.
    EXPECT_TRUE(registro.contains(u'\n' + caso.resultado)) << registro.toStdString();
    // The hint to undo belongs to failures alone, and on the terminal it must not speak of the
    // window's button.
    EXPECT_EQ(e.erros.contains(DesfazerExecucao1NoTerminal + u'\n'), caso.codigo == 1) << e.erros.toStdString();
    EXPECT_FALSE(e.erros.contains(QStringLiteral("botão"))) << e.erros.toStdString();
}

const QStringList Cabecalho = {QStringLiteral("Programa: linha de comando"), QStringLiteral("Pasta de instalação: PASTA"),
                               QStringLiteral("Banco de dados: BANCO"), QStringLiteral("Usuário do banco: USUARIO")};

// Puts the expected lines in the order in which the log has them: the type, the four lines of the
// header, the options and then the rest.
QStringList comCabecalho(const QString& tipo, const QString& opcoes, const QStringList& resto)
{
    return QStringList{tipo} + Cabecalho + QStringList{opcoes} + resto;
}

// The four ways a run can end. In the failed one each group is a batch, so three groups are stored
// before the oil fails: the rice with two products, the shirt with one and the beans with one,
// which makes the 3 groups and 4 products of the expected line. Its log tells how to undo them and
// has no summary.
INSTANTIATE_TEST_SUITE_P(
    Cli, RegistroDaExecucao,
    ::testing::Values(
        CasoRegistro{
            "mesclagem_concluida",
            {QStringLiteral("--sim"), QStringLiteral("--tirar-cores"), QStringLiteral("--codbar"), QStringLiteral("7891000200019")},
            {},
            0,
            comCabecalho(QStringLiteral("Tipo: mesclagem (grava no banco)"),
                         QStringLiteral("Opções: tirar as cores: sim; tirar os tamanhos: não; código de barras: \"7891000200019\"; "
                                        "grupos com duplicados por lote: 10000"),
                         {QStringLiteral("Diário: execução 1."), QStringLiteral("erro:IteDev 30,31"), QStringLiteral("Resumo:"),
                          QStringLiteral("  Produtos excluídos (duplicados): 2")}),
            QStringLiteral("Resultado: concluída\n"),
            true},
        CasoRegistro{"simulacao_concluida",
                     {QStringLiteral("--simular")},
                     {},
                     0,
                     comCabecalho(QStringLiteral("Tipo: simulação (tudo é desfeito no fim; nada é gravado no banco)"),
                                  QStringLiteral("Opções: tirar as cores: não; tirar os tamanhos: não; código de barras: todos; "
                                                 "grupos com duplicados por lote: 10000"),
                                  {QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteDev 1234567"),
                                   QStringLiteral("Resumo da simulação (o que uma execução de verdade faria):")}),
                     QStringLiteral("Resultado: concluída (simulação: nada foi gravado no banco)\n"),
                     true},
        CasoRegistro{
            "grupo_recusado",
            {QStringLiteral("--sim")},
            QStringLiteral("create function recusa() returns trigger language plpgsql as $$ begin "
                           "if old.codmer = 40 then raise exception 'item do produto 40 bloqueado'; end if; return new; end $$; "
                           "create trigger recusa before update on itevenco for each row execute procedure recusa()"),
            5,
            {QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteVenCo 40 (grupo não mesclado: item do produto 40 bloqueado)"),
             QStringLiteral("erro:IteDev 1234567"), QStringLiteral("  Grupos não mesclados (uma tabela recusou os itens deles): 1")},
            QStringLiteral("Resultado: concluída; 1 grupo ficou como estava"),
            true},
        // Batches of one group: the first groups are in the store when the fourth with duplicates fails.
        CasoRegistro{
            "falha_no_meio",
            {QStringLiteral("--sim"), QStringLiteral("--lote"), QStringLiteral("1")},
            QStringLiteral("create function barra() returns trigger language plpgsql as $$ begin "
                           "raise exception 'produto % não pode ser alterado agora', old.cod; end $$; "
                           "create trigger barra before update on mercador for each row when (old.cod = 1234568) "
                           "execute procedure barra()"),
            1,
            comCabecalho(QStringLiteral("Tipo: mesclagem (grava no banco)"),
                         QStringLiteral("Opções: tirar as cores: não; tirar os tamanhos: não; código de barras: todos; "
                                        "grupos com duplicados por lote: 1"),
                         {QStringLiteral("Diário: execução 1."), QStringLiteral("erro:IteDev 12,15"), QStringLiteral("erro:IteDev 30"),
                          QStringLiteral("erro:IteDev 40"),
                          QStringLiteral("Gravado antes da falha: Grupos com duplicados mesclados: 3; Produtos excluídos (duplicados): "
                                         "4; o último, o 5º código de barras (7891000300016)."),
                          DesfazerExecucao1}),
            QStringLiteral("Resultado: falhou: "),
            false}),
    [](const ::testing::TestParamInfo<CasoRegistro>& i) { return std::string(i.param.nome); });

// A name already taken in the same second gets a suffix: no earlier log is ever replaced.
TEST_F(Cli, registroNuncaSubstituiUmAnterior)
{
    // The folder is normally made by the program, but the old logs have to be there first.
    ASSERT_TRUE(QDir().mkpath(pastaRegistros().path()));
    const QDateTime agora = QDateTime::currentDateTime();
    QStringList antigos;
    // Takes the name of each of the next 30 seconds: it cannot be known in which of them the
    // program will start, and any of them must already be in use.
    for (int s = 0; s < 30; ++s) {
        const QString nome = QStringLiteral("execucao-%1.log").arg(agora.addSecs(s).toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
        QFile f(pastaRegistros().filePath(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("antigo\n") == 7);
        antigos << nome;
    }
    const Execucao e = roda(local() + QStringList{QStringLiteral("--simular")});
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    // What remains after the 30 old names are removed is the new log; each old one must still hold
    // its own text.
    QStringList novos = registros();
    for (const QString& nome : antigos) {
        EXPECT_EQ(le(pastaRegistros().filePath(nome)), QStringLiteral("antigo\n")) << nome.toStdString();
        novos.removeOne(nome);
    }
    ASSERT_EQ(novos.size(), 1);
    EXPECT_TRUE(novos.first().endsWith(QStringLiteral("-2.log"))) << novos.first().toStdString();
    // The path that is told has to be the one with the suffix, not the name that was first tried.
    EXPECT_EQ(separa(e).registro, pastaRegistros().filePath(novos.first()));
}

// A data folder that cannot hold the log costs one line on standard error; the run goes on and merges.
TEST_F(Cli, registroQueNaoPodeSerGravadoNaoParaAMesclagem)
{
    // Not permissions: the tests may run as root. A file where the folder should be stops anyone.
    dadosUsuario_ = pasta_.filePath(QStringLiteral("um-arquivo"));
    // Creates an empty file at the very path that ambiente gives as the user's data folder, so no
    // folder can be made below it.
    QFile arquivo(dadosUsuario_);
    ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    const QStringList antes = dump();

    const Execucao e = roda(local() + QStringList{QStringLiteral("--sim")});
    EXPECT_EQ(e.codigo, 0) << e.erros.toStdString();
    EXPECT_NE(dump(), antes);
    // A single warning, however many lines the log would have received.
    const QStringList avisos = e.erros.split(u'\n').filter(QStringLiteral("registro da execução"));
    ASSERT_EQ(avisos.size(), 1) << e.erros.toStdString();
    // The part in parentheses is the system's reason and may vary, so the comparison stops before
    // it.
    EXPECT_EQ(avisos.first().section(QStringLiteral(" ("), 0, 0),
              QStringLiteral("mesclar-produtos-cli: Não foi possível gravar o registro da execução em ") + dadosUsuario_
                  + QStringLiteral("/mesclar-produtos"));
    EXPECT_TRUE(avisos.first().endsWith(QStringLiteral("; a mesclagem segue sem registro."))) << avisos.first().toStdString();
    EXPECT_FALSE(e.saida.contains(LinhaRegistro)) << e.saida.toStdString();
    // The usual last sentence of a finished run: the missing log did not cut the report short.
    EXPECT_TRUE(e.saida.contains(QStringLiteral("favor conferir o estoque")));
}

// Which signal is sent, how often, and what the program is doing when it arrives.
struct CasoParada {
    const char* nome;
    int sinal;
    int vezes; // a second Ctrl-C while the first is under way
    bool bloqueio; // the stop comes while the run waits on a table another session holds locked
};

void PrintTo(const CasoParada& c, std::ostream* os) { *os << c.nome; }

class Parada : public Cli, public ::testing::WithParamInterface<CasoParada> {
protected:
    // Many batches of one group, so that there is time to see some groups stored and still stop
    // the run long before the last.
    static constexpr int Grupos = 3000;

    std::unique_ptr<dados::ConexaoPg> conecta() const { return ConectaTeste(servidor(), nomeBanco()); }
    // Waits, polling, until `sql` answers more than zero.
    bool esperaAte(const QString& sql, const QProcess& p) const
    {
        // Gives up when the program ends, since the condition could then no longer come true. A
        // query without rows reads as 0.
        QDeadlineTimer prazo(60000);
        while (!prazo.hasExpired() && p.state() != QProcess::NotRunning) {
            if (valor(sql).toLongLong() > 0)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
};

// A real signal to the running program: the batch in hand rolls back, the summary tells what was merged, the exit
// status is 4, and a second run finishes the merge.
TEST_P(Parada, CancelaOLoteEmAndamentoResumeESaiComQuatro)
{
    const CasoParada& caso = GetParam();
    // The small store makes way for the generated one: the counts below must be about the
    // generated groups alone.
    executa(QStringLiteral("truncate mercador, mercodbar, itetabpr, itepedsa, itepeden, itedev, itedevco, itedifes, itetrode, itevenco"));
    executa(Invariantes::carga(Grupos));
    auto c = conecta();
    // Made while the store is still as loaded, before the program starts to change it.
    Invariantes inv(*c);

    std::unique_ptr<dados::ConexaoPg> bloqueio;
    QProcess p;
    p.setProcessEnvironment(ambiente());
    // Batches of one group: many commits, so the stop lands after some and before the end.
    p.start(QStringLiteral(MESCLAR_CLI), local() + QStringList{QStringLiteral("--sim"), QStringLiteral("--lote"), QStringLiteral("1")});
    ASSERT_TRUE(p.waitForStarted());
    // G0005 has more than one row until it is merged, so a plain count would be above zero from
    // the start. With the having clause the query gives a row, with 1, only once the group is down
    // to one product, and no row before that.
    const QString grupoGravado = QStringLiteral("select count(*) from mercador where codbar = 'G0005' having count(*) = 1");
    ASSERT_TRUE(esperaAte(grupoGravado, p)) << p.readAllStandardError().toStdString();
    // A second session holds an item table, and the test waits until the server reports a session
    // waiting for a lock. Only then is the signal sent, so it arrives in the middle of a statement
    // that cannot go on by itself.
    if (caso.bloqueio) {
        bloqueio = conecta();
        bloqueio->executa(QStringLiteral("begin"));
        bloqueio->executa(QStringLiteral("lock table itedevco in access exclusive mode"));
        ASSERT_TRUE(esperaAte(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                             " and wait_event_type = 'Lock'"),
                              p));
    }
    QElapsedTimer relogio;
    relogio.start();
    // The signals go out one after the other without a pause: the second Ctrl-C must not turn the
    // orderly stop into an abrupt one.
    for (int i = 0; i < caso.vezes; ++i)
        ASSERT_EQ(kill(pid_t(p.processId()), caso.sinal), 0);
    // The lock is given back only after this wait, so the program has to end while the table is
    // still held.
    ASSERT_TRUE(p.waitForFinished(60000));
    const qint64 ms = relogio.elapsed();
    if (bloqueio)
        bloqueio->executa(QStringLiteral("rollback"));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput());
    const QString erros = QString::fromUtf8(p.readAllStandardError());

    // A program killed by the signal would count as crashed; a normal exit means that it handled
    // the signal and left by itself.
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << erros.toStdString();
    EXPECT_EQ(p.exitCode(), 4) << erros.toStdString();
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(erros.contains(QStringLiteral("Mesclagem interrompida: "))) << erros.toStdString();
    EXPECT_FALSE(saida.contains(QStringLiteral("favor conferir o estoque"))) << saida.toStdString();
    const QStringList linhasResumo = saida.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(linhasResumo.isEmpty());
    EXPECT_EQ(linhasResumo.first(), QStringLiteral("Resumo do que foi gravado até a parada:")) << saida.toStdString();
    // The second line reads like "label: N de M". After the colon, the first word is what was done
    // and the text from the third word on is the total.
    const QString gravadosTexto = linhasResumo.size() > 1 ? linhasResumo[1].section(u':', 1).trimmed() : QString();
    const int gravados = gravadosTexto.section(u' ', 0, 0).toInt();
    // The total is five above the 3000 groups, because the generated store has further barcodes to
    // examine. It is compared as text, in the program's own number format.
    EXPECT_EQ(gravadosTexto.section(u' ', 2), textos::Numero(Grupos + 5)) << saida.toStdString();
    EXPECT_GE(gravados, 5);
    EXPECT_LT(gravados, Grupos);

    EXPECT_EQ(inv.violacoes(*c), QStringList());
    // What the summary claims is checked in the store: of the 3000 groups, exactly those not
    // counted as stored must still have duplicates, so the batch in hand was neither half written
    // nor counted.
    EXPECT_EQ(inv.gruposPendentes(*c), Grupos - gravados);

    // Nothing has to be repaired after a stop: the same command goes on with the groups that are
    // left.
    const Execucao segunda = roda(local() + QStringList{QStringLiteral("--sim")});
    EXPECT_EQ(segunda.codigo, 0) << segunda.erros.toStdString();
    EXPECT_EQ(inv.violacoes(*c), QStringList());
    EXPECT_EQ(inv.gruposPendentes(*c), 0);
}

INSTANTIATE_TEST_SUITE_P(Cli, Parada,
                         ::testing::Values(CasoParada{"ctrl_c_no_meio", SIGINT, 1, false},
                                           CasoParada{"ctrl_c_duas_vezes", SIGINT, 2, false},
                                           CasoParada{"sigterm_na_espera_de_bloqueio", SIGTERM, 1, true}),
                         [](const ::testing::TestParamInfo<CasoParada>& i) { return std::string(i.param.nome); });

// The journal from the terminal: the list, an undo asked for with its own questions, a dry undo, one group, then
// the rest, back to the store as it was; an undo that meets a change since the run leaves the group and exits 5.
TEST_F(Cli, DiarioListaEDesfazAExecucaoPorPartes)
{
    // Kept for the end, where the two partial undos together must bring back exactly this.
    const QStringList original = dump();
    const auto diario = [&] {
        const Execucao e = roda(local() + QStringList{QStringLiteral("--diario")});
        EXPECT_EQ(e.codigo, 0) << e.erros.toStdString();
        return e.saida;
    };
    EXPECT_TRUE(diario().contains(QStringLiteral("Nenhuma mesclagem foi gravada com diário neste banco.")));

    // Without sizes, the blue shirts 30, 32 and 33 form one group, and the red one stays alone.
    // With the rice, the beans and the oil that makes the four groups named below.
    const Execucao mescla = roda(local() + QStringList{QStringLiteral("--sim"), QStringLiteral("--tirar-tamanhos")});
    ASSERT_EQ(mescla.codigo, 0) << mescla.erros.toStdString();
    EXPECT_TRUE(mescla.saida.contains(QStringLiteral("  Diário: execução 1 (para desfazer: --desfazer 1)"))) << mescla.saida.toStdString();
    EXPECT_TRUE(mescla.saida.contains(QStringLiteral("  verificação: ok"))) << mescla.saida.toStdString();
    const QStringList mesclada = dump();
    QString lista = diario();
    // Every column of the history window, under its header, in an 80-column terminal.
    for (const QString& linha : lista.split(u'\n'))
        EXPECT_LE(linha.size(), 80) << linha.toStdString();
    // Without the multiline option ^ matches only the start of the text, so the run must be the
    // first thing listed. Dates, user and machine are left open; the rest is fixed.
    EXPECT_TRUE(
        lista.contains(QRegularExpression(QStringLiteral("^Execução nº 1\\n  Início: \\d\\d/\\d\\d/\\d{4} [0-9:]{8}    Fim: "
                                                         "\\d\\d/\\d\\d/\\d{4} [0-9:]{8}\\n  Usuário: postgres \\(.+\\)    Máquina: .+\\n"
                                                         "  Opções: todos os códigos, tirar tamanhos\\n  Desfecho: concluída\\n"
                                                         "  Grupos com duplicados mesclados: 4    Desfeitos: 0\\n"
                                                         "  Estado: aplicada    Verificação: ok\\n"))))
        << lista.toStdString();

    const QStringList desfazer = {QStringLiteral("--desfazer"), QStringLiteral("1")};
    // Yes to the first question and no to the second: an undo has questions of its own, under its
    // own title, and is cancelled with the same status 3 as a merge.
    const Execucao recusada = roda(local() + desfazer, Entrada::Terminal, "s\nn\n");
    EXPECT_EQ(recusada.codigo, 3);
    EXPECT_TRUE(recusada.erros.contains(QStringLiteral("Desfazendo uma mesclagem"))) << recusada.erros.toStdString();
    EXPECT_TRUE(recusada.erros.contains(QStringLiteral("Vendas e itens lançados depois da mesclagem ficam no produto que ficou.")))
        << recusada.erros.toStdString();
    // Reports the four groups as a real undo would and leaves the store merged, as the dump shows;
    // the next undo therefore still finds all four.
    const Execucao simulada = roda(local() + desfazer + QStringList{QStringLiteral("--simular")});
    EXPECT_EQ(simulada.codigo, 0) << simulada.erros.toStdString();
    EXPECT_TRUE(simulada.saida.contains(QStringLiteral("  Grupos com duplicados desfeitos: 4\n"))) << simulada.saida.toStdString();
    EXPECT_TRUE(simulada.saida.contains(NadaAlterado)) << simulada.saida.toStdString();
    EXPECT_EQ(dump(), mesclada);

    const Execucao umGrupo
        = roda(local() + desfazer + QStringList{QStringLiteral("--codbar"), QStringLiteral("7891000300016"), QStringLiteral("--sim")});
    EXPECT_EQ(umGrupo.codigo, 0) << umGrupo.erros.toStdString();
    EXPECT_TRUE(umGrupo.saida.contains(QStringLiteral("  Grupos com duplicados desfeitos: 1\n"))) << umGrupo.saida.toStdString();
    EXPECT_TRUE(umGrupo.saida.contains(QStringLiteral("  verificação: ok"))) << umGrupo.saida.toStdString();
    // Product 40 is back beside 41 under the barcode they share.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where codbar = '7891000300016'")),
              QStringLiteral("40,41"));
    EXPECT_TRUE(diario().contains(QStringLiteral("  Grupos com duplicados mesclados: 4    Desfeitos: 1\n  Estado: desfeita em parte")));

    // The same command without a barcode takes what is left: the beans are counted as already
    // undone and are not treated as an error or undone twice.
    const Execucao resto = roda(local() + desfazer + QStringList{QStringLiteral("--sim")});
    EXPECT_EQ(resto.codigo, 0) << resto.erros.toStdString();
    EXPECT_TRUE(resto.saida.contains(QStringLiteral("  Grupos que já estavam desfeitos: 1\n"))) << resto.saida.toStdString();
    EXPECT_EQ(dump(), original);
    lista = diario();
    EXPECT_TRUE(lista.contains(
        QStringLiteral("  Desfecho: concluída\n  Grupos com duplicados mesclados: 4    Desfeitos: 4\n  Estado: desfeita    ")))
        << lista.toStdString();

    // Merged again, then the survivor of the rice goes: that group stays, the others are undone.
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    // A change made after the second run: the survivor that the rice would have to be taken back
    // from is gone.
    executa(QStringLiteral("delete from mercador where cod = 20"));
    const Execucao conflito = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("2"), QStringLiteral("--sim")});
    EXPECT_EQ(conflito.codigo, 5) << conflito.erros.toStdString();
    EXPECT_TRUE(
        conflito.saida.contains(QStringLiteral("7891000100012 (grupo 1): o produto que ficou (código 20) foi apagado depois da mesclagem")))
        << conflito.saida.toStdString();
    // The refused group is left as it was: neither of the two merged products comes back, though
    // the other groups are undone.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where cod in (12, 15)")), QStringLiteral("0"));
}

// The text of the help and the status that a stopped run really returns are tied together here.
TEST_F(Cli, AjudaDocumentaASaidaDaInterrupcao)
{
    const Execucao e = roda({QStringLiteral("--help")});
    EXPECT_EQ(e.codigo, 0);
    EXPECT_TRUE(e.saida.contains(QStringLiteral("  4  interrompida por Ctrl-C ou SIGTERM"))) << e.saida.toStdString();
}

// Read in an 80-column terminal: the commonest commands first, no line longer (counted in UTF-8 bytes, as awk and cut
// count), no word broken across lines.
TEST_F(Cli, AjudaCabeNumTerminalDeOitentaColunas)
{
    // The help is asked for without a store, so no other option is needed.
    const Execucao e = roda({QStringLiteral("--help")});
    ASSERT_EQ(e.codigo, 0);
    const QStringList linhas = e.saida.split(u'\n');
    EXPECT_TRUE(linhas.first().startsWith(QStringLiteral("Uso: mesclar-produtos-cli --local PASTA --previa"))) << e.saida.toStdString();
    for (const QString& linha : linhas)
        EXPECT_LE(linha.toUtf8().size(), 80) << linha.toStdString();
    // Every option a technician may give is there, once, in its group.
    for (const char* opcao :
         {"--local PASTA", "--lojas LISTA", "--previa", "--simular", "--sim", "--diario", "--desfazer N", "--codbar TEXTO", "--tirar-cores",
          "--tirar-tamanhos", "--relatorio ARQUIVO", "--sem-diario", "--usuario NOME"})
        EXPECT_EQ(linhas.count(QStringLiteral("  ") + QString::fromLatin1(opcao)), 1) << opcao;
}

// With MESCLAR_REGISTRAR_SQL set, the run log holds every statement the run sent, each with its time, and the store
// is changed as without it.
TEST_F(Cli, RegistroDoSqlTrazCadaComandoDaExecucao)
{
    // Set in the test's own environment, which ambiente copies for the child. It is removed
    // straight after the run and before the first assertion, so that an early return cannot leave
    // it set for later tests.
    qputenv("MESCLAR_REGISTRAR_SQL", "1");
    const Execucao e = roda(local() + QStringList{QStringLiteral("--sim")});
    qunsetenv("MESCLAR_REGISTRAR_SQL");
    ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
    const QStringList arquivos = registros();
    ASSERT_EQ(arquivos.size(), 1);
    const QString registro = le(pastaRegistros().filePath(arquivos.first()));
    // Each entry is a line with the time, written with a comma, and the statement below it. The
    // pattern keeps the statement's first line only, which is enough to recognise it.
    const QRegularExpression comando(QStringLiteral("^SQL, \\d+,\\d ms:\\n(.+)$"), QRegularExpression::MultilineOption);
    QStringList enviados;
    for (auto m = comando.globalMatch(registro); m.hasNext();)
        enviados << m.next().captured(1);
    // The journal's run opened and closed, and the deletion of the duplicates, among them.
    for (const char* esperado : {"insert into mesclagem.rodada", "update mesclagem.rodada", "delete from mercador"})
        EXPECT_TRUE(
            std::any_of(enviados.cbegin(), enviados.cend(), [&](const QString& s) { return s.contains(QString::fromLatin1(esperado)); }))
            << esperado << "\n"
            << registro.left(3000).toStdString();
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where codbar = '7891000100012'")), QStringLiteral("1"));
}

// A stopped run's sentence on the terminal, read back into the summary's figures.
QMap<QString, QString> FigurasDaParada(const QString& erros)
{
    // Picks three figures out of the sentence and files them under the names that the summary
    // uses, so that they can be compared by key. Singular and plural forms both match, and \s+
    // allows a line break after the semicolon. A sentence that does not match fails the test and
    // gives empty values.
    static const QRegularExpression frase(QStringLiteral("interrompida: (\\S+ de \\S+) códigos de barras examinados;\\s+(\\S+) grupos? com "
                                                         "duplicados mesclados?, (\\S+) produtos? excluídos?"));
    const QRegularExpressionMatch m = frase.match(erros);
    EXPECT_TRUE(m.hasMatch()) << erros.toStdString();
    return {{textos::nomes::CodigosExaminados, m.captured(1)},
            {textos::nomes::GruposMesclados, m.captured(2)},
            {textos::nomes::ProdutosExcluidos, m.captured(3)}};
}

enum class Feito { Concluida, Parada, Desfeita };

// How the run ends before its figures are gathered: finished, stopped halfway, or finished and
// then undone.
struct CasoFiguras {
    const char* nome;
    Feito feito;
};

void PrintTo(const CasoFiguras& c, std::ostream* os) { *os << c.nome; }

class MesmasFiguras : public Cli, public ::testing::WithParamInterface<CasoFiguras> {
protected:
    // The log's name begins with the time, so the last by name is the latest; empty when there is
    // none or it cannot be read.
    QString ultimoRegistro() const
    {
        const QStringList r = registros();
        if (r.isEmpty())
            return {};
        QFile f(pastaRegistros().filePath(r.last()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString diario() const { return roda(local() + QStringList{QStringLiteral("--diario")}).saida; }
};

// One run, stopped run or undo read in every place a person reads it: the terminal's summary, the stopped run's
// sentence, the run log, the workbook and the history (--diario) give each figure the same name and the same value,
// and the groups merged are the journal's.
TEST_P(MesmasFiguras, CadaFiguraIgualEmTodoLugar)
{
    const CasoFiguras& caso = GetParam();
    const QString xlsx = pasta_.filePath(QStringLiteral("relatório.xlsx"));
    // For each place a figure is read from, the figures by name with their values as text. The
    // terminal's are the measure for all the others.
    QMap<QString, QMap<QString, QString>> fontes;
    if (caso.feito == Feito::Parada) {
        executa(
            QStringLiteral("truncate mercador, mercodbar, itetabpr, itepedsa, itepeden, itedev, itedevco, itedifes, itetrode, itevenco"));
        // At least a thousand groups, so that the total needs a thousands separator and the places
        // must also agree on how it is written.
        executa(Invariantes::carga(1000));
        QProcess p;
        p.setProcessEnvironment(ambiente());
        p.start(
            QStringLiteral(MESCLAR_CLI),
            local()
                + QStringList{QStringLiteral("--sim"), QStringLiteral("--lote"), QStringLiteral("1"), QStringLiteral("--relatorio"), xlsx});
        ASSERT_TRUE(p.waitForStarted());
        QDeadlineTimer prazo(60000);
        // Waits until one group is merged for certain, so that the stop has something to report;
        // leaves at once if the program has already ended.
        while (!prazo.hasExpired() && p.state() != QProcess::NotRunning
               && valor(QStringLiteral("select count(*) from mercador where codbar = 'G0005'")).toInt() != 1)
            QThread::msleep(20);
        ASSERT_EQ(kill(pid_t(p.processId()), SIGINT), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 4) << p.readAllStandardError().toStdString();
        fontes[QStringLiteral("terminal")] = Figuras(QString::fromUtf8(p.readAllStandardOutput()));
        fontes[QStringLiteral("frase da parada")] = FigurasDaParada(QString::fromUtf8(p.readAllStandardError()));
    } else {
        const Execucao e = roda(local() + QStringList{QStringLiteral("--sim"), QStringLiteral("--relatorio"), xlsx});
        ASSERT_EQ(e.codigo, 0) << e.erros.toStdString();
        fontes[QStringLiteral("terminal")] = Figuras(e.saida);
    }
    // Counted straight from the journal's rows for run 1, independently of any text the program
    // prints, so that the places cannot all agree on a wrong number.
    const QString mesclados
        = textos::Numero(valor(QStringLiteral("select count(distinct ordem) from mesclagem.produto where rodada = 1")).toLongLong());
    EXPECT_EQ(fontes[QStringLiteral("terminal")].value(textos::nomes::GruposMesclados), mesclados);
    // A stopped run's filters are counted from the journal as a finished run's are.
    EXPECT_TRUE(fontes[QStringLiteral("terminal")].contains(textos::nomes::Filtros));
    // After an undo the figures compared are the undo's own: the terminal's are replaced by what
    // the undo printed, and the log and workbook of the merge are not used.
    if (caso.feito == Feito::Desfeita) {
        const Execucao d = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
        ASSERT_EQ(d.codigo, 0) << d.erros.toStdString();
        // What the undo took back is what the run merged.
        fontes = {{QStringLiteral("terminal"), Figuras(d.saida)}};
        EXPECT_EQ(fontes[QStringLiteral("terminal")].value(textos::nomes::GruposDesfeitos), mesclados) << d.saida.toStdString();
        // The history's groups merged stay the run's; its groups undone are the undo's.
        const QMap<QString, QString> lista = Figuras(diario());
        EXPECT_EQ(lista.value(textos::nomes::GruposMesclados), mesclados);
        fontes[QStringLiteral("diário")] = {{textos::nomes::GruposDesfeitos, lista.value(textos::nomes::GruposDesfeitos)}};
    } else {
        fontes[QStringLiteral("registro")] = Figuras(ultimoRegistro());
        fontes[QStringLiteral("planilha")] = FigurasDaPlanilha(xlsx);
        fontes[QStringLiteral("diário")] = Figuras(diario());
        // The history always has a figure for the groups undone, but a merge's summary has none to
        // compare it with.
        fontes[QStringLiteral("diário")].remove(textos::nomes::GruposDesfeitos);
    }
    // A stop reads the barcodes examined out of the run's.
    if (caso.feito == Feito::Parada) {
        const QStringList deQuantos
            = fontes[QStringLiteral("terminal")].value(textos::nomes::CodigosExaminados).split(QStringLiteral(" de "));
        ASSERT_EQ(deQuantos.size(), 2);
        // The figures are written with a dot between thousands, which plain toInt would refuse;
        // the Brazilian locale reads "1.005" as 1005.
        const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
        EXPECT_LT(brasil.toInt(deQuantos[0]), brasil.toInt(deQuantos[1])) << deQuantos.join(QStringLiteral(" de ")).toStdString();
        EXPECT_GT(brasil.toInt(deQuantos[1]), 999);
    }
    // Taken out of the map, so that the loop compares the other places with it and not the
    // terminal with itself.
    const QMap<QString, QString> terminal = fontes.take(QStringLiteral("terminal"));
    ASSERT_FALSE(terminal.isEmpty());
    for (auto fonte = fontes.cbegin(); fonte != fontes.cend(); ++fonte) {
        SCOPED_TRACE(fonte.key().toStdString());
        // Every place shows the groups: none can pass by showing nothing.
        EXPECT_TRUE(fonte->contains(textos::nomes::GruposMesclados) || fonte->contains(textos::nomes::GruposDesfeitos));
        // A place need not show all the figures, but each one that it shows must be on the
        // terminal too: a name unknown there gives an empty value and fails.
        for (auto f = fonte->cbegin(); f != fonte->cend(); ++f)
            EXPECT_EQ(f.value(), terminal.value(f.key())) << f.key().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, MesmasFiguras,
                         ::testing::Values(CasoFiguras{"concluida", Feito::Concluida}, CasoFiguras{"parada", Feito::Parada},
                                           CasoFiguras{"desfeita", Feito::Desfeita}),
                         [](const ::testing::TestParamInfo<CasoFiguras>& i) { return std::string(i.param.nome); });

} // namespace
