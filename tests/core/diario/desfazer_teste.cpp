#include "app/core/diario/Desfaz.h"
#include "app/core/diario/Esquema.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/execucao/Execucao.h"
#include "app/core/textos/TextosDiario.h"
#include "tests/support/LojaAleatoria.h"
#include "tests/support/LojaPequena.h"
#include "tests/support/MotorTeste.h"
#include "tests/support/RecusasDesfazer.h"

#include <QThread>

#include <atomic>
#include <thread>

using mesclagem::Mescla;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

// The undo where the store does not hold still: other sessions, later runs, other roles, tables changed since the run.
namespace {

using diario::Desfaz;
using diario::ResultadoDesfazer;

class Desfazer : public MotorTeste {
protected:
    execucao::Desfecho desfazPor(dados::ConexaoPg& c, qint64 rodada, bool simulacao,
                                 const std::function<void(int, int)>& andamento = {}) const
    {
        execucao::Pedido pedido;
        pedido.trabalho = execucao::Trabalho::Desfazer;
        pedido.simulacao = simulacao;
        pedido.rodada = rodada;
        execucao::Frente frente;
        frente.andamentoDesfazer = andamento;
        execucao::Execucao execucao(pedido);
        return execucao.roda(c, frente);
    }
    // Waits until the session `pid` waits on a lock another session holds.
    void esperaBloqueio(int pid) const
    {
        auto vigia = conecta();
        for (int i = 0; i < 5000; ++i) {
            if (vigia
                    ->executa(QStringLiteral("select count(*) as n from pg_stat_activity where pid = $1 and wait_event_type = 'Lock'"),
                              {pid})
                    .inteiro(0, QStringLiteral("n"))
                > 0)
                return;
            QThread::msleep(2);
        }
        ADD_FAILURE() << "a execução não chegou a esperar pela outra sessão";
    }
};

// Two runs over the same survivor, undone latest first, give back the store as it was before both.
TEST_F(Desfazer, DuasRodadasDesfeitasNaOrdemDevolvemALoja)
{
    executa(QString::fromUtf8(LojaPequena));
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    Registro primeira;
    const qint64 um = Mescla(*c, OpcoesMesclagem{}, primeira).rodada;
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro) values (5, 'A', 'AZ', 'P', 1);"
                           "insert into itepedsa (cod, codmer, qua) values (6, 5, 1)"));
    const QStringList comONovo = ordenadas(DespejaLoja(*c));
    Registro segunda;
    const qint64 dois = Mescla(*c, OpcoesMesclagem{}, segunda).rodada;
    ASSERT_EQ(dois, um + 1);

    const ResultadoDesfazer r2 = Desfaz(*c, dois, {});
    EXPECT_EQ(recusas(r2), QStringList());
    EXPECT_EQ(ordenadas(DespejaLoja(*c)), comONovo);
    const ResultadoDesfazer r1 = Desfaz(*c, um, {});
    EXPECT_EQ(recusas(r1), QStringList());
    executa(QStringLiteral("delete from itepedsa where cod = 6; delete from mercador where cod = 5"));
    const QStringList depois = ordenadas(DespejaLoja(*c));
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
}

// A product without duplicates that another session is changing when the run reaches it: the journal keeps what the
// run overwrote, the committed change, so the undo gives that back and not the value before it.
TEST_F(Desfazer, ProdutoSemDuplicadoMudadoPorOutraSessaoVoltaAoQueElaGravou)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro) values (50, 'S', 1), (51, 'T', 1)"));
    auto caixa = conecta();
    caixa->executa(QStringLiteral("begin"));
    caixa->executa(QStringLiteral("update mercador set filtro = 5 where cod = 50"));
    auto c = conecta();
    const int pid = c->pidServidor();
    ResumoMesclagem resumo;
    std::thread rodada([&] {
        Registro registro;
        resumo = Mescla(*c, OpcoesMesclagem{}, registro);
    });
    esperaBloqueio(pid);
    caixa->executa(QStringLiteral("commit"));
    rodada.join();
    ASSERT_GT(resumo.rodada, 0);
    EXPECT_EQ(valor(QStringLiteral("select antes_filtro from mesclagem.grupo where sobrevivente = 50")), QStringLiteral("5"));

    const ResultadoDesfazer r = Desfaz(*c, resumo.rodada, {});
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("50|5"), QStringLiteral("51|1")}));
    // An undo of single products only says what it gave back.
    EXPECT_EQ(r.desfeitos, 0);
    EXPECT_TRUE(textos::TextoDesfazer(r, false).contains(
        QStringLiteral("  Produtos sem duplicado com filtro, cor ou tamanho de volta ao que eram: 2\n")))
        << textos::TextoDesfazer(r, false).toStdString();
}

// A single product that needed no change when the run read it, changed by the store while the run waits for its row:
// the run leaves what the store wrote, and so does the undo, since neither journal nor update touched it.
TEST_F(Desfazer, ProdutoSemDuplicadoMudadoDuranteARodadaFicaComoOutraSessaoGravou)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro) values (50, 'S', 0), (51, 'T', 1)"));
    auto caixa = conecta();
    caixa->executa(QStringLiteral("begin"));
    caixa->executa(QStringLiteral("update mercador set filtro = 1 where cod = 50"));
    auto c = conecta();
    const int pid = c->pidServidor();
    ResumoMesclagem resumo;
    std::atomic<bool> terminou{false};
    std::thread rodada([&] {
        Registro registro;
        resumo = Mescla(*c, OpcoesMesclagem{}, registro);
        terminou = true;
    });
    // The run has no business waiting for that row; one that does is let through, to show what it writes.
    auto vigia = conecta();
    while (!terminou
           && vigia->executa(QStringLiteral("select count(*) from pg_stat_activity where pid = $1 and wait_event_type = 'Lock'"), {pid})
                   .inteiro(0, 0)
               == 0)
        QThread::msleep(2);
    caixa->executa(QStringLiteral("commit"));
    rodada.join();
    ASSERT_GT(resumo.rodada, 0);
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("50|1"), QStringLiteral("51|0")}));
    const ResultadoDesfazer r = Desfaz(*c, resumo.rodada, {});
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("50|1"), QStringLiteral("51|1")}));
}

// A run still going holds its lock: an undo of it from another session is refused and changes nothing. A run whose
// session died has let go of it and is undone as any other.
TEST_F(Desfazer, RodadaEmAndamentoRecusadaEDepoisDeMortaDesfeita)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("insert into mercador (cod, codbar) values (30, 'C'), (31, 'C')"));
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    const int pid = c->pidServidor();
    struct Durante : Registro {
        std::function<void()> acao;
        void grupo(int ordem, const QString& codbar) override
        {
            Registro::grupo(ordem, codbar);
            if (ordem == 1)
                acao();
        }
    } durante;
    auto outra = conecta();
    execucao::Desfecho recusado;
    durante.acao = [&] {
        const QStringList meio = ordenadas(DespejaLoja(*outra));
        recusado = desfazPor(*outra, 1, false);
        EXPECT_EQ(ordenadas(DespejaLoja(*outra)), meio);
        outra->executa(QStringLiteral("select pg_terminate_backend($1)"), {pid});
    };
    OpcoesMesclagem umPorLote;
    umPorLote.tamanhoLote = 1;
    EXPECT_THROW(Mescla(*c, umPorLote, durante), dados::ErroBanco);
    EXPECT_EQ(recusado.fim, execucao::Fim::Falhou);
    EXPECT_EQ(recusado.saida, execucao::Falhou);
    EXPECT_TRUE(recusado.falha.contains(QStringLiteral("a execução 1 ainda está em andamento"))) << recusado.falha.toStdString();
    EXPECT_EQ(valor(QStringLiteral("select desfecho from mesclagem.rodada where id = 1")), QStringLiteral("em andamento"));

    auto depois = conecta();
    const execucao::Desfecho desfeito = desfazPor(*depois, 1, false);
    EXPECT_EQ(desfeito.fim, execucao::Fim::Concluida) << desfeito.falha.toStdString();
    EXPECT_GE(desfeito.desfeito.desfeitos, 1);
    EXPECT_EQ(ordenadas(DespejaLoja(*depois)), antes);
}

// Roles other than the journal's owner. The journal was made by postgres.
struct Papel {
    const char* nome;
    const char* concessoes; // %1: the role
    enum class Faz { Mescla, SimulaDesfazer, Desfaz } faz;
    execucao::Saida saida; // for the undo
    const char* texto; // part of the message; empty: a summary with every group undone
};

const Papel papeis[] = {
    // Without USAGE on the journal's schema: told what to grant, with the offer to merge without a journal.
    {"SemUsoDoEsquema", "", Papel::Faz::Mescla, execucao::Concluida, "GRANT USAGE ON SCHEMA mesclagem TO"},
    // The same role asked to undo is told the same grants, not that a store table refused; each a line of its own.
    {"DesfazSemUsoDoEsquema", "", Papel::Faz::Desfaz, execucao::Falhou, ":\n    GRANT USAGE ON SCHEMA mesclagem TO"},
    // A simulation by a role that does not own the journal gets its summary like the owner's.
    {"SimulaSemSerDono", "grant usage on schema mesclagem to %1; grant select, insert, update on all tables in schema mesclagem to %1",
     Papel::Faz::SimulaDesfazer, execucao::Concluida, ""},
    // A table it may not change stops the undo at once, with the message, rather than refusing each group.
    {"SemPrivilegioNumaTabela",
     "grant usage on schema mesclagem to %1; grant select, insert, update on all tables in schema mesclagem to %1;"
     "revoke update on itevenco from %1",
     Papel::Faz::Desfaz, execucao::Falhou, "não tem permissão para ler ou alterar uma tabela da loja"},
};

void PrintTo(const Papel& p, std::ostream* os) { *os << p.nome; }

class Papeis : public Desfazer, public ::testing::WithParamInterface<Papel> {
protected:
    void TearDown() override
    {
        executa(QStringLiteral("drop owned by %1").arg(papel_));
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel_));
        Desfazer::TearDown();
    }
    QString papel_;
};

TEST_P(Papeis, CadaPapelRecebeAMensagemCertaEONumeroDeSaida)
{
    const Papel& caso = GetParam();
    executa(QString::fromUtf8(LojaPequena));
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    papel_ = QStringLiteral("papel_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel_));
    executa(QStringLiteral("grant all on all tables in schema public to %1; grant all on all sequences in schema public to %1;").arg(papel_)
            + (*caso.concessoes ? QString::fromUtf8(caso.concessoes).arg(papel_) : QString()));
    auto c = ConectaTeste(servidor(), nomeBanco(), papel_);
    const QStringList antes = DespejaLoja(*c);

    if (caso.faz == Papel::Faz::Mescla) {
        try {
            Registro outro;
            Mescla(*c, OpcoesMesclagem{}, outro);
            ADD_FAILURE() << "mesclou sem poder gravar o diário";
        } catch (const diario::ErroSemDiario& e) {
            EXPECT_TRUE(e.mensagem().contains(QString::fromUtf8(caso.texto))) << e.what();
            // Read in the window and on the terminal alike: each front says its own way to go on without it.
            EXPECT_FALSE(e.mensagem().contains(QStringLiteral("--"))) << e.what();
            EXPECT_FALSE(e.mensagem().contains(QStringLiteral("janela"))) << e.what();
        }
        EXPECT_EQ(DespejaLoja(*c), antes);
        return;
    }
    const bool simula = caso.faz == Papel::Faz::SimulaDesfazer;
    const execucao::Desfecho d = desfazPor(*c, rodada, simula);
    EXPECT_EQ(d.saida, caso.saida) << d.falha.toStdString();
    EXPECT_EQ(recusas(d.desfeito), QStringList());
    if (*caso.texto) {
        EXPECT_TRUE(d.falha.contains(QString::fromUtf8(caso.texto))) << d.falha.toStdString();
        EXPECT_EQ(d.desfeito.desfeitos, 0);
    } else {
        EXPECT_EQ(d.fim, execucao::Fim::Concluida) << d.falha.toStdString();
        EXPECT_EQ(d.desfeito.desfeitos, 2);
    }
    EXPECT_EQ(DespejaLoja(*c), antes);
}

INSTANTIATE_TEST_SUITE_P(Casos, Papeis, ::testing::ValuesIn(papeis), [](const auto& info) { return std::string(info.param.nome); });

// A simulated undo takes back each chunk as it goes: a sale can change a product of a chunk already counted while the
// simulation goes on, and the summary still counts every chunk.
TEST_F(Desfazer, SimulacaoSoltaCadaPedacoETotalizaTodos)
{
    constexpr int Grupos = 700;
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro) select g, 'P' || (g / 2), 1 from generate_series(2, %1) g")
                .arg(2 * Grupos + 1));
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    auto c = conecta();
    const QStringList antes = DespejaLoja(*c);
    // The last group's survivor goes back in the first chunk.
    const QString ultimo = valor(QStringLiteral("select sobrevivente from mesclagem.grupo order by ordem desc limit 1"));
    auto caixa = conecta();
    caixa->executa(QStringLiteral("set lock_timeout = '1s'"));
    QList<int> pedacos;
    const execucao::Desfecho d = desfazPor(*c, rodada, true, [&](int feitos, int) {
        pedacos << feitos;
        if (pedacos.size() == 1) {
            EXPECT_NO_THROW(caixa->executa(QStringLiteral("update mercador set mer = mer where cod = ") + ultimo));
        }
    });
    EXPECT_EQ(d.fim, execucao::Fim::Concluida) << d.falha.toStdString();
    EXPECT_GT(pedacos.size(), 1);
    EXPECT_EQ(d.desfeito.desfeitos, Grupos);
    EXPECT_EQ(DespejaLoja(*c), antes);
}

// The run keeps where it left each re-pointed row, and the undo goes straight there. Rows rewritten since (at a new
// address, their old address now holding another row, or the whole table compacted) must not make the undo miss any or
// move the wrong ones: the chunks holding them pair their rows anew, by key, or by hash with equal rows one for one.
TEST_F(Desfazer, LinhasQueMudamDeLugarDepoisDaExecucaoVoltamTodas)
{
    constexpr int Grupos = 700;
    struct Caso {
        const char* nome;
        QStringList depoisDaExecucao; // each its own statement (VACUUM runs outside a transaction)
        QString duranteODesfazimento; // after the first chunk, from another session
    };
    const Caso casos[] = {
        {"ReescritasDuranteODesfazimento", {}, QStringLiteral("update itedev set qua = qua; update itepedsa set qua = qua")},
        // Rewritten twice with the room between freed: a newer version of another row may sit at a journalled address.
        {"ParteReescritaAntesDoDesfazimento",
         {QStringLiteral("update itedev set qua = qua where codmer % 5 = 0"),
          QStringLiteral("update itepedsa set qua = qua where cod % 3 = 0"), QStringLiteral("vacuum itedev"),
          QStringLiteral("vacuum itepedsa"), QStringLiteral("update itedev set qua = qua where codmer % 5 = 0"),
          QStringLiteral("update itepedsa set qua = qua where cod % 3 = 0")},
         {}},
        {"TabelasCompactadasAntesDoDesfazimento", {QStringLiteral("vacuum full itedev"), QStringLiteral("vacuum full itepedsa")}, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        executa(QStringLiteral("drop schema if exists mesclagem cascade; truncate %1 cascade").arg(TabelasDaLoja().join(u',')));
        // Two duplicates a group, so that a survivor's rows came from different products; deleted before the run,
        // rows leave room that a compaction gives to others.
        executa(QStringLiteral("alter table itedev drop constraint if exists itedev_pkey;"
                               "insert into mercador (cod, codbar, filtro) select g, 'P' || (g / 3), 1 from generate_series(3, %1) g;"
                               "insert into itedev (cod, codmer, qua) select 1, g, 1 from generate_series(3, %1) g, generate_series(1, 2);"
                               "insert into itedev (cod, codmer, qua) select g, g, g from generate_series(3, %1) g;"
                               "insert into itepedsa (cod, codmer, qua) select g, g, 1 from generate_series(3, %1) g;"
                               "delete from itedev where codmer % 4 = 1 and qua > 1; delete from itepedsa where cod % 4 = 1")
                    .arg(3 * Grupos + 2));
        auto c = conecta();
        const QStringList antes = ordenadas(DespejaLoja(*c));
        Registro registro;
        const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
        for (const QString& comando : caso.depoisDaExecucao)
            executa(comando);
        auto caixa = conecta();
        QList<int> pedacos;
        const ResultadoDesfazer r = Desfaz(*c, rodada, {}, [&](int feitos, int) {
            pedacos << feitos;
            if (pedacos.size() == 1 && !caso.duranteODesfazimento.isEmpty()) {
                EXPECT_NO_THROW(caixa->executaScript(caso.duranteODesfazimento));
            }
        });
        EXPECT_GT(pedacos.size(), 1);
        EXPECT_EQ(recusas(r), QStringList());
        EXPECT_EQ(r.desfeitos, Grupos);
        const QStringList depois = ordenadas(DespejaLoja(*c));
        EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    }
}

// Ctrl-C during the check after an undo: the undo is whole, and the summary says the check was stopped.
TEST_F(Desfazer, InterrompidoNaVerificacaoDizQueODesfazimentoTerminou)
{
    executa(QString::fromUtf8(LojaPequena));
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    Registro registro;
    const qint64 rodada = Mescla(*c, OpcoesMesclagem{}, registro).rodada;
    const execucao::Desfecho d = desfazPor(*c, rodada, false, [&](int feitos, int total) {
        if (feitos == total)
            c->interrompe();
    });
    EXPECT_EQ(d.fim, execucao::Fim::Concluida) << d.falha.toStdString();
    EXPECT_EQ(d.desfeito.desfeitos, 2);
    EXPECT_TRUE(
        textos::TextoDesfazer(d.desfeito, false)
            .contains(QStringLiteral("verificação: não foi feita (o desfazimento terminou; a verificação foi interrompida a pedido)")))
        << textos::TextoDesfazer(d.desfeito, false).toStdString();
    auto outra = conecta();
    EXPECT_EQ(ordenadas(DespejaLoja(*outra)), antes);
}

// A barcode is text the store wrote: a "%1" in it is not a place for the numbers.
TEST_F(Desfazer, CodigoDeBarrasComMarcadorNaoEmbaralhaOTexto)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("update mercador set codbar = 'A%1' where codbar = 'A'"));
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    executa(QStringLiteral("delete from itevenco where cod = 1"));
    auto c = conecta();
    const ResultadoDesfazer r = Desfaz(*c, rodada, QStringLiteral("A%1"));
    EXPECT_EQ(recusas(r),
              QStringList{QStringLiteral("A%1 (grupo 1): 1 de 2 linha(s) de itens de vendas (cupons) (IteVenCo) passadas para o "
                                         "produto 12 não apontam mais para ele (foram alteradas ou apagadas depois da mesclagem)")});
    EXPECT_TRUE(textos::TextoDesfazer(r, true).startsWith(QStringLiteral("Simulação do desfazimento (código de barras \"A%1\" da execução ")
                                                          + QString::number(rodada) + u')'));
}

// Tables changed after the run: what the journal holds goes back, a default or a generated value is computed, a column
// dropped is left out.
struct Mudanca {
    const char* nome;
    const char* alteracao;
    const char* confere; // answers t after the undo
    int desde = 0; // the oldest server (server_version_num) that has what the change makes
};

const Mudanca mudancas[] = {
    {"PrecoComColunaNovaObrigatoria", "alter table itetabpr add column obs text not null default 'x'",
     "select bool_and(obs = 'x') from itetabpr"},
    {"ProdutoComColunaNova", "alter table mercador add column nova text", "select bool_and(nova is null) from mercador"},
    {"ProdutoComColunaGerada", "alter table mercador add column dobro numeric generated always as (filtro * 2) stored",
     "select bool_and(dobro = filtro * 2) from mercador", 120000},
    {"ProdutoComIdentidade", "alter table mercador add column ident bigint generated always as identity",
     "select count(distinct ident) = count(*) from mercador"},
    {"PrecoComIdentidade", "alter table itetabpr add column ident int generated always as identity",
     "select count(distinct ident) = count(*) from itetabpr"},
    {"ProdutoSemColuna", "alter table mercador drop column mer", "select count(*) = 5 from mercador"},
};

void PrintTo(const Mudanca& m, std::ostream* os) { *os << m.nome; }

class TabelaMudada : public Desfazer, public ::testing::WithParamInterface<Mudanca> {
protected:
    QStringList loja() const
    {
        QStringList linhas = tabela(QStringLiteral("select cod, codbar, codpad, codtam, filtro from mercador order by cod"))
            + tabela(QStringLiteral("select codtabpre, codmer, valven from itetabpr order by 1, 2, 3"))
            + tabela(QStringLiteral("select cod, codbar, codmer from mercodbar order by cod"));
        return linhas + itens();
    }
};

TEST_P(TabelaMudada, DesfazerDevolveOQueODiarioGuardou)
{
    if (conecta()->servidor().versao() < GetParam().desde)
        GTEST_SKIP() << "o servidor não tem o que esta mudança cria";
    executa(QString::fromUtf8(LojaPequena));
    const QStringList antes = loja();
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    executa(QString::fromUtf8(GetParam().alteracao));
    auto c = conecta();
    const ResultadoDesfazer r = Desfaz(*c, rodada, {});
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(r.desfeitos, 2);
    EXPECT_EQ(loja(), antes);
    EXPECT_EQ(valor(QString::fromUtf8(GetParam().confere)), QStringLiteral("t"));
}

INSTANTIATE_TEST_SUITE_P(Casos, TabelaMudada, ::testing::ValuesIn(mudancas), [](const auto& info) { return std::string(info.param.nome); });

} // namespace
