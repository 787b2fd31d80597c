#include "tests/cli/CliTeste.h"

// What the command line tells the technician on the terminal when an undo stops halfway.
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

} // namespace
