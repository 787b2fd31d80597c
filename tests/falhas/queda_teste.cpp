#include "referencia/ConexaoTeste.h"
#include "tests/falhas/Invariantes.h"
#include "tests/falhas/Sabotador.h"
#include "tests/falhas/ServidorPrivado.h"

#include <QFile>
#include <QRandomGenerator>

#include <tuple>

using mesclagem::Mescla;

namespace {

constexpr int Grupos = 40;

// One run struck by `falha` at a group chosen by `semente`, then the checks and a second, undisturbed run.
void rodaComQueda(int lote, Momento momento, unsigned semente, const Golpe::Conecta& conecta, const std::function<void(int pid)>& falha,
                  const std::function<void()>& depoisDaQueda)
{
    QRandomGenerator sorte(semente);
    auto antes = conecta();
    antes->executaScript(Invariantes::carga(Grupos));
    Invariantes inv(*antes);
    antes.reset();

    auto c = conecta();
    const int pid = c->pidServidor();
    Golpe golpe(
        momento, conecta, [&] { falha(pid); }, int(sorte.bounded(4000)));
    Sabotador sabotador;
    sabotador.alvo = 1 + int(sorte.bounded(Grupos - 5));
    sabotador.acao = [&](int) { golpe.dispara(pid); };
    bool caiu = false;
    try {
        Mescla(*c, opcoesDe(lote), sabotador);
    } catch (const dados::ErroConexaoPerdida& e) {
        caiu = true;
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("Execute de novo"))) << e.what();
    }
    golpe.espera();
    c.reset();
    ASSERT_TRUE(golpe.golpeou()) << "a falha não chegou a acontecer";
    if (momento != Momento::Aleatorio) {
        EXPECT_TRUE(caiu) << "a rodada não percebeu a queda";
    }
    depoisDaQueda();

    auto depois = conecta();
    EXPECT_EQ(inv.violacoes(*depois), QStringList()) << "alvo " << sabotador.alvo;
    // Every committed group has its journal and no journal row outlived its rolled-back group; the run that died
    // is left "em andamento".
    EXPECT_EQ(inv.violacoesDoDiario(*depois), QStringList()) << "alvo " << sabotador.alvo;
    if (caiu) {
        EXPECT_EQ(depois->executa(QStringLiteral("select desfecho from mesclagem.rodada order by id desc limit 1")).texto(0, 0),
                  QStringLiteral("em andamento"));
    }
    // Struck in a group or between two, the run had groups with duplicates still to do: they stay pending. At a
    // random moment it may have been past the last of them, in a batch of single products only.
    if (caiu && momento != Momento::Aleatorio) {
        EXPECT_GT(inv.gruposPendentes(*depois), 0);
    }

    Registro segunda;
    Mescla(*depois, opcoesDe(lote), segunda);
    EXPECT_EQ(inv.violacoes(*depois), QStringList());
    EXPECT_EQ(inv.violacoesDoDiario(*depois), QStringList());
    EXPECT_EQ(inv.gruposPendentes(*depois), 0);
}

using Caso = std::tuple<int, Momento, unsigned>; // batch size, moment, seed

std::string nomeDoCaso(const ::testing::TestParamInfo<Caso>& info)
{
    return nomeDoLote(std::get<0>(info.param)) + "_" + nomeDe(std::get<1>(info.param)) + "_" + std::to_string(std::get<2>(info.param));
}

} // namespace

// The server process of the run is terminated by another session (what an administrator's pg_terminate_backend,
// or a server's out-of-memory killer, does to it).
class ProcessoDaRodadaEncerrado : public MotorTeste, public ::testing::WithParamInterface<Caso> {};

TEST_P(ProcessoDaRodadaEncerrado, NadaFicaPelaMetadeEASegundaRodadaConclui)
{
    const auto [lote, momento, semente] = GetParam();
    rodaComQueda(
        lote, momento, semente, [this] { return conecta(); },
        [this](int pid) { conecta()->executa(QStringLiteral("select pg_terminate_backend($1)"), {pid}); }, [] {});
}

INSTANTIATE_TEST_SUITE_P(Sementes, ProcessoDaRodadaEncerrado,
                         ::testing::Combine(::testing::Values(1, 7),
                                            ::testing::Values(Momento::EntreGrupos, Momento::MeioDoGrupo, Momento::Aleatorio),
                                            ::testing::Values(11u, 23u, 37u)),
                         nomeDoCaso);

// The whole server stops hard mid-run (pg_ctl stop -m immediate) and is started again: crash recovery must
// bring back exactly the groups whose transaction committed. A private server, since the suite's is shared.
class ServidorParadoAsPressas : public ::testing::TestWithParam<Caso> {};

TEST_P(ServidorParadoAsPressas, NadaFicaPelaMetadeEASegundaRodadaConclui)
{
    const auto [lote, momento, semente] = GetParam();
    ServidorPrivado servidor;
    const QString erro = servidor.inicia();
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    auto conectaEm = [&](const char* banco) {
        return std::make_unique<dados::ConexaoPg>(QList<QPair<QByteArray, QByteArray>>{
            {"host", servidor.socket().toUtf8()}, {"port", "5432"}, {"dbname", banco}, {"user", "postgres"}, {"client_encoding", "UTF8"}});
    };
    conectaEm("postgres")->executa(QStringLiteral("create database loja"));
    QFile esquema(QStringLiteral(MESCLAR_LOJA_SQL));
    ASSERT_TRUE(esquema.open(QIODevice::ReadOnly));
    CriaNaLoja(*conectaEm("loja"), QString::fromUtf8(esquema.readAll()));

    rodaComQueda(
        lote, momento, semente, [&] { return conectaEm("loja"); },
        [&](int) {
            const QString e = servidor.paraImediato();
            ASSERT_TRUE(e.isEmpty()) << e.toStdString();
        },
        [&] {
            const QString e = servidor.inicia();
            ASSERT_TRUE(e.isEmpty()) << e.toStdString();
        });
}

INSTANTIATE_TEST_SUITE_P(Momentos, ServidorParadoAsPressas,
                         ::testing::Combine(::testing::Values(1, 7),
                                            ::testing::Values(Momento::EntreGrupos, Momento::MeioDoGrupo, Momento::Aleatorio),
                                            ::testing::Values(5u)),
                         nomeDoCaso);
