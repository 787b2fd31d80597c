#include "referencia/ConexaoTeste.h"
#include "referencia/TabelasLoja.h"
#include "tests/falhas/Invariantes.h"
#include "tests/falhas/Sabotador.h"

#include <QFile>

#include <tuple>

using mesclagem::Mescla;
using regras::MesclagemInterrompida;
using regras::ResumoMesclagem;

namespace {

constexpr int Grupos = 40;

// Moments of a stop: the engine's own three, and while the grouping waits on a lock that another session holds.
enum class Parada { Agrupamento, EntreGrupos, MeioDoGrupo, Aleatorio };

const char* nomeDe(Parada p)
{
    switch (p) {
    case Parada::Agrupamento:
        return "Agrupamento";
    case Parada::EntreGrupos:
        return "EntreGrupos";
    case Parada::MeioDoGrupo:
        return "MeioDoGrupo";
    case Parada::Aleatorio:
        break;
    }
    return "Aleatorio";
}

using Caso = std::tuple<int, Parada>; // batch size, moment

} // namespace

// A run stopped on purpose (interrompe(), what the window's stop and Ctrl-C call) leaves every group whole or
// untouched, says truly how far it got, and a second run ends with the store an uninterrupted run leaves.
class ParadaPedida : public MotorTeste, public ::testing::WithParamInterface<Caso> {
protected:
    // A connection whose unqualified table names resolve in `esquema`.
    std::unique_ptr<dados::ConexaoPg> conectaEm(const char* esquema) const
    {
        return std::make_unique<dados::ConexaoPg>(QList<QPair<QByteArray, QByteArray>>{{"host", servidor().toUtf8()},
                                                                                       {"port", "5432"},
                                                                                       {"dbname", nomeBanco().toUtf8()},
                                                                                       {"options", QByteArray("-csearch_path=") + esquema},
                                                                                       {"client_encoding", "UTF8"}});
    }
    static QStringList loja(dados::ConexaoPg& c)
    {
        QStringList out;
        const QString consultas[] = {
            QStringLiteral("select cod, codbar from mercador order by cod"),
            QStringLiteral("select codbar, codmer from mercodbar order by codbar"),
            QStringLiteral("select codtabpre, codmer from itetabpr order by codmer, codtabpre"),
        };
        QStringList todas(std::begin(consultas), std::end(consultas));
        for (const QString& t : TabelasDeItens())
            todas << QStringLiteral("select cod, codmer from %1 order by cod").arg(t);
        for (const QString& sql : todas) {
            const dados::Resultado r = c.executa(sql);
            out << QStringLiteral("-- ") + sql;
            for (int i = 0; i < r.linhas(); ++i)
                out << r.texto(i, 0) + u'|' + r.texto(i, 1);
        }
        return out;
    }
};

TEST_P(ParadaPedida, GruposInteirosOuIntactosEASegundaRodadaConcluiIgual)
{
    const auto [lote, momento] = GetParam();
    // The same store in a schema of its own, merged without a stop: what the store must look like in the end.
    executa(QStringLiteral("create schema referencia"));
    QFile esquema(QStringLiteral(MESCLAR_LOJA_SQL));
    ASSERT_TRUE(esquema.open(QIODevice::ReadOnly));
    auto ref = conectaEm("referencia");
    CriaNaLoja(*ref, QString::fromUtf8(esquema.readAll()));
    ref->executaScript(Invariantes::carga(Grupos));
    Registro semParada;
    Mescla(*ref, opcoesDe(lote), semParada);

    auto c = conectaEm("public");
    c->executaScript(Invariantes::carga(Grupos));
    Invariantes inv(*c);
    const int pid = c->pidServidor();

    std::unique_ptr<dados::ConexaoPg> bloqueio;
    std::unique_ptr<Golpe> golpe;
    Sabotador sabotador;
    if (momento == Parada::Agrupamento) {
        bloqueio = conectaEm("public");
        bloqueio->executa(QStringLiteral("begin"));
        bloqueio->executa(QStringLiteral("lock table mercador in access exclusive mode"));
        golpe = std::make_unique<Golpe>(
            Momento::MeioDoGrupo, [&] { return conectaEm("public"); }, [&] { c->interrompe(); }, 0);
        golpe->dispara(pid); // its own lock on itedevco is not in the way: the grouping waits on mercador
    } else {
        const Momento m = momento == Parada::EntreGrupos ? Momento::EntreGrupos
            : momento == Parada::MeioDoGrupo             ? Momento::MeioDoGrupo
                                                         : Momento::Aleatorio;
        golpe = std::make_unique<Golpe>(
            m, [&] { return conectaEm("public"); }, [&] { c->interrompe(); }, 1500);
        sabotador.alvo = 17;
        sabotador.acao = [&](int) { golpe->dispara(pid); };
    }

    ResumoMesclagem resumo;
    bool parou = false;
    try {
        Mescla(*c, opcoesDe(lote), sabotador);
    } catch (const MesclagemInterrompida& e) {
        parou = true;
        resumo = e.resumo();
    }
    golpe->espera();
    if (bloqueio)
        bloqueio->executa(QStringLiteral("rollback"));
    ASSERT_TRUE(golpe->golpeou());
    ASSERT_TRUE(parou) << "a rodada terminou sem perceber a parada";
    c.reset();

    auto depois = conectaEm("public");
    EXPECT_EQ(inv.violacoes(*depois), QStringList());
    // Groups go in order: those the summary calls merged are, and no other is.
    EXPECT_EQ(inv.gruposPendentes(*depois), Grupos - std::min(resumo.gravados, Grupos));
    EXPECT_LT(resumo.gravados, Grupos);
    if (momento == Parada::Agrupamento) {
        EXPECT_EQ(resumo.gravados, 0);
    }

    Registro segunda;
    Mescla(*depois, opcoesDe(lote), segunda);
    EXPECT_EQ(inv.violacoes(*depois), QStringList());
    EXPECT_EQ(inv.gruposPendentes(*depois), 0);
    EXPECT_EQ(loja(*depois), loja(*ref));
}

INSTANTIATE_TEST_SUITE_P(
    Momentos, ParadaPedida,
    ::testing::Combine(::testing::Values(1, 7),
                       ::testing::Values(Parada::Agrupamento, Parada::EntreGrupos, Parada::MeioDoGrupo, Parada::Aleatorio)),
    [](const ::testing::TestParamInfo<Caso>& i) { return nomeDoLote(std::get<0>(i.param)) + "_" + nomeDe(std::get<1>(i.param)); });
