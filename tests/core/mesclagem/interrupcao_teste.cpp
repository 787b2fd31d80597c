#include "tests/support/MotorTeste.h"

#include <QElapsedTimer>
#include <QThread>

#include <thread>

// A stop asked for from another thread reaches the statement in progress on the server and every later one.
class Interrupcao : public MotorTeste {};

TEST_F(Interrupcao, CancelaNoServidorOComandoEmAndamento)
{
    auto c = conecta();
    auto vigia = conecta();
    const int pid = c->pidServidor();
    std::thread quemPara([&] {
        // Only once the statement is running on the server, so the test is about the cancel and not the flag.
        for (int i = 0; i < 5000; ++i) {
            const auto r = vigia->executa(QStringLiteral("select query from pg_stat_activity where pid = $1 and state = 'active'"), {pid});
            if (r.linhas() == 1 && r.texto(0, 0).contains(QStringLiteral("pg_sleep")))
                break;
            QThread::msleep(2);
        }
        c->interrompe();
    });
    QElapsedTimer relogio;
    relogio.start();
    EXPECT_THROW(c->executa(QStringLiteral("select pg_sleep(10)")), dados::ErroInterrompido);
    const qint64 ms = relogio.elapsed();
    quemPara.join();
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(c->interrompida());
}

TEST_F(Interrupcao, DepoisDoPedidoNenhumComandoEEnviadoMasODesfazimentoSim)
{
    auto c = conecta();
    {
        dados::Transacao t(*c);
        c->executa(QStringLiteral("insert into mercador (cod, codbar) values (1, 'A')"));
        c->interrompe();
        try {
            c->executa(QStringLiteral("insert into mercador (cod, codbar) values (2, 'B')"));
            ADD_FAILURE() << "o comando foi aceito depois do pedido de parada";
        } catch (const dados::ErroInterrompido& e) {
            EXPECT_EQ(e.mensagem(), QStringLiteral("Mesclagem interrompida a pedido do usuário."));
        }
        EXPECT_THROW(c->executaScript(QStringLiteral("insert into mercador (cod, codbar) values (3, 'C')")), dados::ErroInterrompido);
        EXPECT_THROW(t.commit(), dados::ErroInterrompido);
    }
    // The transaction was rolled back on this very connection, not left open for the server to drop.
    EXPECT_FALSE(c->emTransacao());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("0"));
}

// A cancel that reaches the server before the statement it was meant for finds nothing to cancel; the statement
// must still stop.
TEST_F(Interrupcao, PedidoFeitoLogoAntesDoComandoAindaOPara)
{
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
        auto c = conecta();
        std::thread quemPara([&] { c->interrompe(); });
        QElapsedTimer relogio;
        relogio.start();
        try {
            c->executa(QStringLiteral("select pg_sleep(10)"));
            ADD_FAILURE() << "pg_sleep terminou sem ser interrompido";
        } catch (const dados::ErroInterrompido&) {
        }
        quemPara.join();
        EXPECT_LT(relogio.elapsed(), 3000) << "tentativa " << tentativa;
    }
}
