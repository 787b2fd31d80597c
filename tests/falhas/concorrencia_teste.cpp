#include "app/core/dados/ConexaoBanco.h"
#include "common/Inis.h"
#include "referencia/TabelasLoja.h"
#include "tests/falhas/Invariantes.h"
#include "tests/falhas/Sabotador.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using dados::AbreConexao;
using dados::ArquivoConfiguracaoFerramenta;
using mesclagem::Mescla;
using regras::OpcoesMesclagem;

// Batches of one group or of five; the item tables as the fixture has them, or some of them with an index on codmer, as
// many stores have: the second pass then reads those through it and the others together.
struct FormaConcorrencia {
    int lote;
    bool indices;
};
void PrintTo(const FormaConcorrencia& f, std::ostream* os) { *os << "lote " << f.lote << (f.indices ? ", com índices" : ""); }

class OutraSessao : public MotorTeste, public ::testing::WithParamInterface<FormaConcorrencia> {
protected:
    void carrega(int grupos)
    {
        executa(Invariantes::carga(grupos));
        if (GetParam().indices)
            executa(QStringLiteral("create index on itepedsa (codmer); create index on itedev (codmer);"
                                   " create index on itedifes (codmer); create index on itevenco (codmer);"));
    }
    OpcoesMesclagem opcoes() const { return opcoesDe(GetParam().lote); }
};

// While the run works, a store program keeps writing: item rows and price rows for products it has just checked
// exist (in one statement, as a foreign key would), changes to products and item quantities, new products. And
// at chosen groups it deletes the survivor-to-be, deletes a duplicate, or adds a late duplicate, each together
// with that product's rows, as the store would.
TEST_P(OutraSessao, EscreveDuranteARodadaSemDeixarLinhaOrfa)
{
    constexpr int Grupos = 150;
    carrega(Grupos);
    auto c = conecta();
    Invariantes inv(*c);

    std::atomic<bool> fim{false};
    std::atomic<int> grupoAtual{1};
    std::atomic<qint64> itensInseridos{0};
    std::atomic<int> operacoes{0};
    std::thread loja([&] {
        auto s = conecta();
        QRandomGenerator sorte(7);
        int novo = 500000;
        while (!fim) {
            // Codes of the group in hand and the next one: where the run's statements are.
            const int g = grupoAtual + int(sorte.bounded(2));
            const qint64 cod = qint64(g) * 10 + 1 + sorte.bounded(4);
            const QString& tabela = TabelasDeItens().at(sorte.bounded(int(TabelasDeItens().size())));
            try {
                switch (sorte.bounded(6)) {
                case 0:
                case 1:
                    itensInseridos
                        += s->executa(QStringLiteral("insert into %1 (codmer, qua) select cod, 1 from mercador where cod = $1").arg(tabela),
                                      {cod})
                               .linhasAfetadas();
                    break;
                case 2:
                    s->executa(QStringLiteral("update %1 set qua = qua + 1 where codmer = $1").arg(tabela), {cod});
                    break;
                case 3:
                    s->executa(
                        QStringLiteral("insert into itetabpr (codtabpre, codmer, valven) select 2, cod, 1 from mercador where cod = $1"),
                        {cod});
                    break;
                case 4:
                    s->executa(QStringLiteral("update mercador set mer = 'alterado pela loja' where cod = $1"), {cod});
                    break;
                case 5:
                    s->executa(QStringLiteral("insert into mercador (cod, codbar) values ($1, $2)"),
                               {++novo, Invariantes::codbarDoGrupo(g)});
                    break;
                }
                ++operacoes;
            } catch (const dados::ErroBanco& e) {
                ADD_FAILURE() << "a sessão da loja falhou: " << e.what();
                return;
            }
        }
    });

    // At three groups, just before their turn, the store changes the group itself.
    auto s = conecta();
    qint64 itensRemovidos = 0;
    auto removeProduto = [&](qint64 cod) {
        dados::Transacao t(*s);
        for (const QString& tab : TabelasDeItens())
            itensRemovidos += s->executa(QStringLiteral("delete from %1 where codmer = $1").arg(tab), {cod}).linhasAfetadas();
        s->executa(QStringLiteral("delete from itetabpr where codmer = $1"), {cod});
        s->executa(QStringLiteral("delete from mercodbar where codmer = $1"), {cod});
        s->executa(QStringLiteral("delete from mercador where cod = $1"), {cod});
        t.commit();
        inv.removidoPorOutraSessao(cod);
    };
    const int semSobrevivente = 20, semDuplicado = 40, comNovoDuplicado = 60;
    Sabotador sabotador;
    // Ten groups ahead, so that the change lands after the grouping and before the group's turn with either
    // engine (the batched one announces a group only around its batch's commit).
    sabotador.acao = [&](int ordem) {
        grupoAtual = ordem;
        auto membrosDe = [&](int g) { return inv.mapa().value(Invariantes::codbarDoGrupo(g)); };
        if (ordem + 10 == semSobrevivente)
            removeProduto(membrosDe(semSobrevivente).last());
        if (ordem + 10 == semDuplicado)
            removeProduto(membrosDe(semDuplicado).first());
        if (ordem + 10 == comNovoDuplicado) {
            s->executa(QStringLiteral("insert into mercador (cod, codbar) values (900000, $1)"),
                       {Invariantes::codbarDoGrupo(comNovoDuplicado)});
            for (const QString& tab : TabelasDeItens())
                s->executa(QStringLiteral("insert into %1 (codmer, qua) values (900000, 3)").arg(tab));
            inv.itensDeOutraSessao(TabelasDeItens().size());
        }
    };
    try {
        Mescla(*c, opcoes(), sabotador);
    } catch (...) {
        fim = true;
        loja.join();
        throw;
    }
    fim = true;
    loja.join();
    inv.itensDeOutraSessao(itensInseridos - itensRemovidos);

    EXPECT_GT(operacoes, 100) << "a loja mal trabalhou durante a rodada";
    EXPECT_EQ(inv.violacoes(*c), QStringList());
    // Nothing of the run may stay uncommitted on the connection that the window keeps open.
    EXPECT_FALSE(c->emTransacao());
    Registro segunda;
    Mescla(*c, opcoes(), segunda);
    EXPECT_EQ(inv.violacoes(*c), QStringList());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from (select codbar from mercador group by codbar having count(*) > 1) g")),
              QStringLiteral("0"));
}

// A store program writes item rows in a transaction still open when a batch wants that table to itself. The batch must
// not queue for the table, which would put every sale of it behind the batch: that program waits for nothing of the
// batch, so the batch lets go of what its last pass held and tries again until the table is free, and then takes the
// rows that transaction wrote as well.
TEST_P(OutraSessao, TransacaoAbertaNumaTabelaDeItensSoAtrasaOLote)
{
    carrega(6);
    auto c = conecta();
    Invariantes inv(*c);
    auto outra = conecta();
    std::thread fecha;
    qint64 naFila = 0;
    Sabotador sabotador;
    sabotador.alvo = 1;
    sabotador.acao = [&](int) {
        outra->executa(QStringLiteral("begin"));
        inv.itensDeOutraSessao(
            outra
                ->executa(QStringLiteral("insert into itedev (codmer, qua) select cod, 7 from mercador where codbar = $1"),
                          {Invariantes::codbarDoGrupo(6)})
                .linhasAfetadas());
        fecha = std::thread([&] {
            // Meanwhile, whoever asks for itedev and waits for it: a sale would wait behind them.
            QElapsedTimer relogio;
            relogio.start();
            while (relogio.elapsed() < 800) {
                naFila = std::max(naFila,
                                  outra
                                      ->executa(QStringLiteral("select count(*) from pg_locks where relation = 'itedev'::regclass"
                                                               " and not granted"))
                                      .inteiro(0, 0));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            outra->executa(QStringLiteral("commit"));
        });
    };
    EXPECT_NO_THROW(Mescla(*c, opcoes(), sabotador));
    ASSERT_TRUE(fecha.joinable()) << "a loja não chegou a abrir a transação";
    fecha.join();
    EXPECT_EQ(naFila, 0) << "a mesclagem entrou na fila de itedev";
    EXPECT_EQ(inv.violacoes(*c), QStringList());
    EXPECT_EQ(inv.violacoesDoDiario(*c), QStringList());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from itedev i join mercador m on m.cod = i.codmer where i.qua = 7 and m.codbar = '%1'")
                        .arg(Invariantes::codbarDoGrupo(6))),
              valor(QStringLiteral("select count(*) from itedev where qua = 7")));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where codbar = '%1'").arg(Invariantes::codbarDoGrupo(6))),
              QStringLiteral("1"));
}

// A store program holds a lock the run needs. The run waits for it up to the bounded wait of the tool's settings
// (esperaBloqueio, seconds), then stops with an error that says what happened and what to do; the group in hand
// is left untouched, and a run after the lock is gone finishes the job.
class Bloqueio : public MotorTeste, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        MotorTeste::SetUp();
        ASSERT_TRUE(pasta_.isValid());
        // No wait set by an earlier case of this process: each case writes the settings it means.
        QFile::remove(ArquivoConfiguracaoFerramenta());
        QDir().mkpath(QFileInfo(ArquivoConfiguracaoFerramenta()).absolutePath());
        escreveConfig(pasta_.path(), servidor(), nomeBanco());
    }
    void TearDown() override
    {
        conexao_.reset();
        MotorTeste::TearDown();
    }

    // Small batches (the parameter): group 1 is announced before anything of group 3 has begun.
    OpcoesMesclagem opcoes() const { return opcoesDe(GetParam()); }

    // The store of Invariantes::carga(6) alone.
    void recomeca() const
    {
        QStringList sql;
        for (const QString& t : TabelasDaLoja())
            sql << QStringLiteral("delete from %1").arg(t);
        executa(sql.join(u';') + u';' + Invariantes::carga(6));
    }

    // Runs the merge with this case's engine on the connection a run opens, while `outra`, from the announcement
    // of group 1 on, holds `trava` in an open transaction. Gives the milliseconds until the run stopped on the
    // lock, and its error in `erro`; -1 when it did not stop.
    qint64 rodaContraTrava(dados::ConexaoPg& outra, const char* trava, QString& erro) const
    {
        Sabotador sabotador;
        sabotador.alvo = 1;
        sabotador.acao = [&](int) {
            outra.executa(QStringLiteral("begin"));
            outra.executa(QString::fromLatin1(trava));
        };
        conexao_ = AbreConexao(pasta_.path(), {});
        QElapsedTimer relogio;
        relogio.start();
        try {
            Mescla(*conexao_, opcoes(), sabotador);
        } catch (const dados::ErroBloqueio& e) {
            erro = e.mensagem();
            return relogio.elapsed();
        }
        return -1;
    }

    QTemporaryDir pasta_;
    mutable std::unique_ptr<dados::ConexaoPg> conexao_;
};

TEST_P(Bloqueio, EsperaLimitadaEDepoisErroClaro)
{
    {
        TIni ini(ArquivoConfiguracaoFerramenta());
        ini.WriteInteger(QStringLiteral("banco"), QStringLiteral("esperaBloqueio"), 1);
    }
    struct Caso {
        const char* nome;
        const char* trava;
        bool grupo3;
    };
    const Caso casos[] = {
        // A sale in progress: a product of group 3 being edited in an open transaction.
        {"registro", "select * from mercador where cod = 31 for update", true},
        // A program that wrote item rows and has not committed yet.
        {"tabela", "insert into itevenco (codmer, qua) values (100001, 1)", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        recomeca();
        auto verifica = conecta();
        Invariantes inv(*verifica);
        auto outra = conecta();
        QString erro;
        const qint64 ms = rodaContraTrava(*outra, caso.trava, erro);
        EXPECT_GE(ms, 0) << "a rodada não parou no bloqueio";
        EXPECT_LT(ms, 10000);
        EXPECT_TRUE(erro.contains(QStringLiteral("bloqueado"))) << erro.toStdString();
        if (caso.grupo3) {
            EXPECT_TRUE(erro.contains(QStringLiteral("G0003"))) << erro.toStdString();
        }
        EXPECT_EQ(inv.violacoes(*verifica), QStringList());
        if (caso.grupo3) {
            EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where codbar = 'G0003'")).toInt(),
                      inv.mapa().value(QStringLiteral("G0003")).size());
        }
        EXPECT_GT(inv.gruposPendentes(*verifica), 0);
        outra->executa(QStringLiteral("rollback"));

        Registro segunda;
        Mescla(*conexao_, opcoes(), segunda);
        EXPECT_EQ(inv.violacoes(*verifica), QStringList());
        EXPECT_EQ(inv.gruposPendentes(*verifica), 0);
    }
}

// Without a setting the wait is bounded all the same, at 30 seconds: the run neither waits for ever, gives up early
// nor waits a second time for the same blocker (the parts of the blocked batch wait only briefly).
TEST_P(Bloqueio, EsperaPadraoDeTrintaSegundos)
{
    recomeca();
    auto outra = conecta();
    QString erro;
    const qint64 ms = rodaContraTrava(*outra, "select * from mercador where cod = 31 for update", erro);
    outra->executa(QStringLiteral("rollback"));
    ASSERT_GE(ms, 0) << "a rodada não parou no bloqueio";
    EXPECT_GE(ms, 29000);
    EXPECT_LT(ms, 30000 + 15000);
    EXPECT_TRUE(erro.contains(QStringLiteral("bloqueado"))) << erro.toStdString();
}

// A product deep inside the first batch is held by another session. The run waits for that blocker once, finds the
// blocked group without a second full wait, and stops there: the groups before it merged, it and the rest untouched.
TEST_F(MotorTeste, BloqueioNoMeioDoLoteCustaUmaEsperaSo)
{
    constexpr int Grupos = 120;
    executa(Invariantes::carga(Grupos));
    auto verifica = conecta();
    Invariantes inv(*verifica);
    const QString alvo = Invariantes::codbarDoGrupo(90);
    const qint64 travado = inv.mapa().value(alvo).first();
    auto outra = conecta();
    outra->executa(QStringLiteral("begin"));
    outra->executa(QStringLiteral("select * from mercador where cod = $1 for update"), {travado});

    auto c = conecta();
    c->executa(QStringLiteral("set lock_timeout = '2s'"));
    Registro r;
    QElapsedTimer relogio;
    relogio.start();
    try {
        Mescla(*c, OpcoesMesclagem{}, r);
        ADD_FAILURE() << "a rodada não parou no bloqueio";
    } catch (const dados::ErroBloqueio& e) {
        EXPECT_TRUE(e.mensagem().contains(alvo)) << e.what();
    }
    // One full wait of 2 s and a few brief ones; a wait per group before the blocked one would take minutes.
    EXPECT_LT(relogio.elapsed(), 6000);
    EXPECT_EQ(inv.violacoes(*verifica), QStringList());
    EXPECT_EQ(inv.gruposPendentes(*verifica), Grupos - 89);
    EXPECT_EQ(verifica->executa(QStringLiteral("select count(*) from mercador where codbar = $1"), {alvo}).inteiro(0, 0),
              inv.mapa().value(alvo).size());
    outra->executa(QStringLiteral("rollback"));
}

INSTANTIATE_TEST_SUITE_P(Motores, OutraSessao,
                         ::testing::Values(FormaConcorrencia{1, false}, FormaConcorrencia{5, false}, FormaConcorrencia{1, true},
                                           FormaConcorrencia{5, true}),
                         [](const auto& info) { return nomeDoLote(info.param.lote) + (info.param.indices ? "ComIndices" : ""); });
INSTANTIATE_TEST_SUITE_P(Motores, Bloqueio, ::testing::Values(1, 2), [](const auto& info) { return nomeDoLote(info.param); });
