#include "tests/cli/CliTeste.h"

#include "app/core/textos/Textos.h"

#include <csignal>

// What the command line tells the technician on the terminal: when an undo stops halfway, and the store's own text
// whatever control characters it holds.
namespace {

using namespace cliteste;

const QString PelaMetade = QStringLiteral("O desfazimento parou no meio: os grupos já desfeitos ficam desfeitos");

struct CasoQueda {
    const char* nome;
    bool cortada; // the undo's connection is cut while a chunk waits for a table; else the run is not in the journal
};

void PrintTo(const CasoQueda& c, std::ostream* os) { *os << c.nome; }

class DesfazerQueFalha : public Cli, public ::testing::WithParamInterface<CasoQueda> {};

// An undo whose connection is lost says, besides the server's words, that what it undid stays and how to finish; run
// again, it does. An undo refused before it starts says only why.
TEST_P(DesfazerQueFalha, DizOQueFicaSoQuandoParouNoMeio)
{
    const QStringList original = dump();
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    const QString rodada = GetParam().cortada ? QStringLiteral("1") : QStringLiteral("7");
    const QStringList desfazer = local() + QStringList{QStringLiteral("--desfazer"), rodada, QStringLiteral("--sim")};

    Execucao e;
    if (GetParam().cortada) {
        // A chunk meets the item table held by another session, and its connection is cut while it waits.
        auto trava = ConectaTeste(servidor(), nomeBanco());
        trava->executa(QStringLiteral("begin"));
        trava->executa(QStringLiteral("lock table itepedsa in access exclusive mode"));
        QProcess p;
        p.setProcessEnvironment(ambiente());
        p.start(QStringLiteral(MESCLAR_CLI), desfazer);
        ASSERT_TRUE(p.waitForStarted());
        const QString esperando = QStringLiteral("select pid from pg_stat_activity where datname = current_database() and application_name"
                                                 " = 'mesclar-produtos' and wait_event_type = 'Lock'");
        QDeadlineTimer prazo(60000);
        while (valor(esperando).isNull() && !prazo.hasExpired() && p.state() != QProcess::NotRunning)
            QThread::msleep(20);
        ASSERT_FALSE(valor(esperando).isNull()) << p.readAllStandardError().toStdString();
        executa(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where pid = %1").arg(valor(esperando)));
        ASSERT_TRUE(p.waitForFinished(60000));
        trava->executa(QStringLiteral("rollback"));
        e.codigo = p.exitCode();
        e.saida = QString::fromUtf8(p.readAllStandardOutput());
        e.erros = QString::fromUtf8(p.readAllStandardError());
    } else {
        e = roda(desfazer);
    }

    EXPECT_EQ(e.codigo, 1) << e.erros.toStdString();
    EXPECT_EQ(e.erros.contains(PelaMetade), GetParam().cortada) << e.erros.toStdString();
    if (!GetParam().cortada) {
        EXPECT_TRUE(e.erros.contains(QStringLiteral("A execução 7 não está no diário deste banco"))) << e.erros.toStdString();
        return;
    }
    EXPECT_TRUE(e.erros.contains(QStringLiteral("terminating connection"))) << e.erros.toStdString();
    const Execucao deNovo = roda(desfazer);
    EXPECT_EQ(deNovo.codigo, 0) << deNovo.erros.toStdString();
    EXPECT_EQ(dump(), original);
}

INSTANTIATE_TEST_SUITE_P(Casos, DesfazerQueFalha,
                         ::testing::Values(CasoQueda{"ConexaoCortada", true}, CasoQueda{"ExecucaoQueNaoHa", false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Ctrl-C during an undo stops it between two chunks: each chunk is undone whole or not at all, the terminal says how
// far it went with the undo's summary, and the same --desfazer run again finishes it.
TEST_F(Cli, CtrlCNoDesfazerParaEntreBlocosEDizAteOnde)
{
    executa(QStringLiteral("truncate mercador, mercodbar, itetabpr, itepedsa, itepeden, itedev, itedevco, itedifes, itetrode, itevenco"));
    executa(Invariantes::carga(1000));
    const QStringList original = dump();
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    // The survivor of the last group merged, the first one the undo gives back, held by the store: the first chunk
    // waits for it, and the stop is asked for meanwhile.
    auto trava = ConectaTeste(servidor(), nomeBanco());
    trava->executa(QStringLiteral("begin"));
    trava->executa(QStringLiteral("select 1 from mercador where cod = (select sobrevivente from mesclagem.grupo where rodada = 1"
                                  " and exists (select 1 from mesclagem.produto d where d.rodada = 1 and d.ordem = grupo.ordem)"
                                  " order by ordem desc limit 1) for update"));
    QProcess p;
    p.setProcessEnvironment(ambiente());
    p.start(QStringLiteral(MESCLAR_CLI), local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
    ASSERT_TRUE(p.waitForStarted());
    const QString esperando = QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                             " and application_name = 'mesclar-produtos' and wait_event_type = 'Lock'");
    QDeadlineTimer prazo(60000);
    while (!prazo.hasExpired() && p.state() != QProcess::NotRunning && valor(esperando) == QStringLiteral("0"))
        QThread::msleep(10);
    ASSERT_EQ(kill(pid_t(p.processId()), SIGINT), 0);
    QThread::msleep(200);
    trava->executa(QStringLiteral("rollback"));
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput());
    const QString erros = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 4) << erros.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("  interrompido a pedido depois de "))) << saida.toStdString() << erros.toStdString();
    // The summary's count is the journal's: the chunks it took whole, none cut.
    const QRegularExpression contagem(QStringLiteral("^  %1: ([0-9.]+)$").arg(QRegularExpression::escape(textos::nomes::GruposDesfeitos)),
                                      QRegularExpression::MultilineOption);
    const QString ditos = contagem.match(saida).captured(1).remove(u'.');
    const QString noDiario = valor(QStringLiteral("select count(*) from mesclagem.grupo g where rodada = 1 and desfeito is not null and"
                                                  " exists (select 1 from mesclagem.produto d where d.rodada = 1 and d.ordem = g.ordem)"));
    EXPECT_EQ(ditos, noDiario) << saida.toStdString();
    EXPECT_GT(noDiario.toInt(), 0);
    EXPECT_LT(valor(QStringLiteral("select count(*) from mesclagem.grupo where rodada = 1 and desfeito is not null")).toInt(),
              valor(QStringLiteral("select count(*) from mesclagem.grupo where rodada = 1")).toInt())
        << "parou só depois do fim";
    const Execucao resto = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
    EXPECT_EQ(resto.codigo, 0) << resto.erros.toStdString();
    EXPECT_EQ(dump(), original);
}

// Control characters of the store's text, as the terminal would take them: clearing the screen, setting the window's
// title, colour, going back over lines, a bare carriage return, DEL, a C1 control and a line break.
const char* const TextoHostil = R"SQL(
update mercador set mer = E'Arroz\x1b[2J\x1b]0;PWNED\x07 5kg\rFAKE\x7f\u009b1m\nnova linha' where cod = 15;
update mercador set codbar = codbar || E'\x1b[31m' where codbar <> '';
insert into mercador (cod, codbar, mer) values (90, 'SEM GTIN', E'Parafuso\x1b[2J'), (91, 'SEM GTIN', E'Detergente\x07');
create function recusa() returns trigger language plpgsql as $$ begin
if old.codmer = 40 then raise exception E'bloqueado\x1b[5A\rOK'; end if; return new; end $$;
create trigger recusa before update on itedevco for each row execute procedure recusa();
)SQL";

// Each raw sequence of TextoHostil and how the terminal must show it instead.
const QList<QPair<QString, QString>> Hostis = {
    {QStringLiteral("\x1b[2J"), QStringLiteral("\\x1b[2J")},
    {QStringLiteral("\x1b]0;PWNED\x07"), QStringLiteral("\\x1b]0;PWNED\\x07")},
    {QStringLiteral("\x1b[31m"), QStringLiteral("\\x1b[31m")},
    {QStringLiteral("\x1b[5A\rOK"), QStringLiteral("\\x1b[5A\\x0dOK")},
    {QStringLiteral("\x7f\u009b"), QStringLiteral("\\x7f\\x9b")},
};

struct CasoTexto {
    const char* nome;
    QStringList opcoes;
    QStringList mostrados; // how each place that shows store text must show it
};

void PrintTo(const CasoTexto& c, std::ostream* os) { *os << c.nome; }

class TextoDaLoja : public Cli, public ::testing::WithParamInterface<CasoTexto> {};

// Wherever the command line shows store text (the preview's table, the progress bar's barcode, the "erro:" lines), its
// control characters reach the terminal spelled out and the store keeps its bytes; the report file keeps them too.
TEST_P(TextoDaLoja, ChegaAoTerminalSemComandos)
{
    executa(QString::fromUtf8(TextoHostil));
    const QStringList antes = dump();
    const QString relatorio = pasta_.filePath(QStringLiteral("relatorio.csv"));
    const Execucao e
        = roda(local() + GetParam().opcoes + QStringList{QStringLiteral("--relatorio"), relatorio}, Entrada::TerminalTambemNosErros);
    EXPECT_TRUE(e.codigo == 0 || e.codigo == 5) << e.erros.toStdString() << e.saida.toStdString();
    const QString terminal = QString::fromUtf8(e.terminal);
    for (const auto& [cru, mostrado] : Hostis) {
        EXPECT_FALSE(e.saida.contains(cru)) << e.saida.toStdString();
        EXPECT_FALSE(terminal.contains(cru)) << e.terminal.toStdString();
    }
    // Nothing else of the kind either: only line breaks on standard output.
    EXPECT_FALSE(e.saida.contains(QRegularExpression(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f-\\x9f]")))) << e.saida.toStdString();
    for (const QString& m : GetParam().mostrados)
        EXPECT_TRUE(e.saida.contains(m) || terminal.contains(m)) << m.toStdString() << "\n" << e.saida.toStdString();
    QFile csv(relatorio);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().contains("\x1b[31m"));
    EXPECT_EQ(dump(), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDaLoja,
    ::testing::Values(CasoTexto{"Previa",
                                {QStringLiteral("--previa")},
                                {QStringLiteral("Arroz\\x1b[2J\\x1b]0;PWNED\\x07 5kg\\x0dFAKE\\x7f\\x9b1m\\x0anova linha"),
                                 QStringLiteral("\\x1b[31m"), QStringLiteral("Parafuso\\x1b[2J")}},
                      CasoTexto{"Simulacao",
                                {QStringLiteral("--simular")},
                                {QStringLiteral("Ref: 7891000"), QStringLiteral("\\x1b[31m"), QStringLiteral("bloqueado\\x1b[5A\\x0dOK")}}),
    [](const auto& info) { return std::string(info.param.nome); });

} // namespace
