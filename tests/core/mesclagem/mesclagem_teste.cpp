#include "tests/support/LojaAleatoria.h"
#include "tests/support/LojaGenericos.h"
#include "tests/support/LojaPequena.h"
#include "tests/support/MotorTeste.h"
#include "tests/support/RecusasDesfazer.h"

#include "app/core/diario/Desfaz.h"
#include "app/core/execucao/Execucao.h"

#include "app/core/dados/geral.h"
#include "app/core/mesclagem/Permissoes.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/mesclagem/Repontamento.h"
#include "app/core/regras/TamanhoLote.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Textos.h"

#include <QFile>
#include <QThread>

#include <thread>

using dados::CompletaMascara;
using mesclagem::Mescla;
using mesclagem::Previa;
using mesclagem::Previsualiza;
using regras::GrupoGravado;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

// Each case with batches of one group (the path a refusing group takes) and with the default batches.
class Mesclagem : public MotorTeste, public ::testing::WithParamInterface<int> {
protected:
    OpcoesMesclagem opcoes(bool cores = false, bool tamanhos = false, const QString& codbar = {}) const
    {
        OpcoesMesclagem o;
        o.tirarCores = cores;
        o.tirarTamanhos = tamanhos;
        o.codbar = codbar;
        o.tamanhoLote = GetParam();
        return o;
    }
};

TEST(CompletaMascara, PreencheComOInicioDaMascara)
{
    struct Caso {
        qint64 n;
        const char* mascara;
        const char* esperado;
    };
    const Caso casos[] = {
        {12, "000000", "000012"},
        {123456, "000000", "123456"},
        {1234567, "000000", "1234567"},
        {0, "000000", "000000"},
        {-5, "000000", "0000-5"},
        {7, "abc", "ab7"},
        {7, "", "7"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(CompletaMascara(c.n, QString::fromLatin1(c.mascara)), QString::fromLatin1(c.esperado)) << c.n;
}

TEST_P(Mesclagem, GrupoDeTresFicaNoMaiorCodigo)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro) values (12,'789',1),(15,'789',1),(20,'789',1),(30,'555',1);"
                           "insert into itetabpr values (1,12,1),(1,15,1),(1,20,1),(2,15,2);"
                           "insert into mercodbar (codbar, codmer) values ('X15', 15)"));
    itensPara({12, 15, 30});
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(), r);

    EXPECT_EQ(r.total, 2);
    EXPECT_EQ(r.codbars, (QStringList{QStringLiteral("555"), QStringLiteral("789")}));
    EXPECT_EQ(r.ordens, (QList<int>{1, 2}));
    EXPECT_TRUE(r.erros.isEmpty()) << r.erros.join(u'\n').toStdString();
    EXPECT_EQ(tabela(QStringLiteral("select cod, codbar, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("20|789|0"), QStringLiteral("30|555|0")}));
    // The extra barcodes of the duplicates, zero-filled, in the order of their codes, after the existing one re-pointed.
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar order by cod")),
              (QStringList{QStringLiteral("X15|20"), QStringLiteral("000012|20"), QStringLiteral("000015|20")}));
    EXPECT_EQ(tabela(QStringLiteral("select codtabpre, codmer from itetabpr order by codtabpre")), QStringList{QStringLiteral("1|20")});
    for (const QString& l : itens())
        EXPECT_TRUE(l.endsWith(QStringLiteral("|20")) || l.endsWith(QStringLiteral("|30"))) << l.toStdString();
    EXPECT_EQ(itens().filter(QStringLiteral("|20")).size(), 14);
    EXPECT_EQ(resumo.duplicados, 2);
    EXPECT_EQ(resumo.codigosExtras, 2);
    EXPECT_EQ(resumo.repontadas, (QList<qint64>{2, 2, 2, 2, 2, 2, 2, 1}));
}

TEST_P(Mesclagem, TabelaAusenteViraLinhaDeErroEOGrupoSegue)
{
    itensPara({12});
    executa(QStringLiteral("drop table itedev;"
                           "insert into mercador (cod, codbar) values (12,'789'),(15,'789'),(20,'789'),(40,'111'),(41,'111')"));
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(), r);
    EXPECT_EQ(r.erros, (QStringList{QStringLiteral("erro:IteDev 40"), QStringLiteral("erro:IteDev 12,15")}));
    EXPECT_EQ(resumo.linhasErro, 2);
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")), (QStringList{QStringLiteral("20"), QStringLiteral("41")}));
    EXPECT_EQ(valor(QStringLiteral("select codmer from itevenco")), QStringLiteral("20"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercodbar")), QStringLiteral("3"));
}

TEST_P(Mesclagem, ExclusaoRecusadaDeixaOGrupoIntactoEParaARodada)
{
    executa(QStringLiteral(
        "insert into mercador (cod, codbar) values (1,'100'),(2,'100'),(12,'789'),(15,'789'),(20,'789'),(50,'900'),(51,'900');"
        "insert into itetabpr values (1,15,1);"
        "create function recusa() returns trigger language plpgsql as $$"
        " begin if old.cod = 15 then raise exception 'produto 15 bloqueado'; end if; return old; end $$;"
        "create trigger recusa before delete on mercador for each row execute procedure recusa()"));
    itensPara({1, 15});
    Registro r;
    try {
        mescla(opcoes(), r);
        FAIL() << "a exclusão recusada deveria parar a rodada";
    } catch (const dados::ErroBanco& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("produto 15 bloqueado"))) << e.what();
    }
    // The group before is merged, the failing group untouched, the group after never reached; the caption shows
    // only the group written.
    EXPECT_EQ(r.codbars, (QStringList{QStringLiteral("100")}));
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("2|0"), QStringLiteral("12|1"), QStringLiteral("15|1"), QStringLiteral("20|1"),
                           QStringLiteral("50|1"), QStringLiteral("51|1")}));
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar order by cod")), QStringList{QStringLiteral("000001|2")});
    EXPECT_EQ(itens().filter(QStringLiteral("|15")).size(), 7);
    EXPECT_EQ(valor(QStringLiteral("select codmer from itetabpr")), QStringLiteral("15"));

    // Once the block is lifted, a second run finishes the job without doubling any extra barcode.
    executa(QStringLiteral("drop trigger recusa on mercador"));
    Registro r2;
    mescla(opcoes(), r2);
    EXPECT_EQ(
        tabela(QStringLiteral("select codbar, codmer from mercodbar order by codbar")),
        (QStringList{QStringLiteral("000001|2"), QStringLiteral("000012|20"), QStringLiteral("000015|20"), QStringLiteral("000050|51")}));
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")),
              (QStringList{QStringLiteral("2"), QStringLiteral("20"), QStringLiteral("51")}));
}

// A duplicate the store's trigger silently keeps would lose its items to the survivor and have its code become an
// extra barcode of another: its group is refused whole, the others go on, and the summary counts what was deleted.
TEST_P(Mesclagem, DuplicadoMantidoPorGatilhoRecusaSoOGrupo)
{
    executa(QStringLiteral(
        "insert into mercador (cod, codbar) values (1,'100'),(2,'100'),(12,'789'),(15,'789'),(20,'789'),(50,'900'),(51,'900');"
        "insert into itetabpr values (1,15,1);"
        "create function mantem() returns trigger language plpgsql as $$ begin return null; end $$;"
        "create trigger mantem before delete on mercador for each row when (old.cod = 15) execute procedure mantem()"));
    itensPara({1, 12, 15});
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(), r);
    EXPECT_EQ(resumo.duplicados, 2);
    EXPECT_EQ(resumo.gruposRecusados, 1);
    ASSERT_EQ(r.erros.size(), 1);
    EXPECT_TRUE(r.erros.first().startsWith(QStringLiteral("erro:mercador 15 (grupo não mesclado: o banco não apagou")))
        << r.erros.first().toStdString();
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")),
              (QStringList{QStringLiteral("2"), QStringLiteral("12"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("51")}));
    EXPECT_EQ(itens().filter(QStringLiteral("|15")).size(), 7);
    EXPECT_EQ(itens().filter(QStringLiteral("|12")).size(), 7);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercodbar where codmer in (12, 15, 20)")), QStringLiteral("0"));
    if (resumo.rodada > 0) {
        const diario::ResultadoDesfazer d = diario::Desfaz(*c, resumo.rodada, {});
        EXPECT_TRUE(d.recusados.isEmpty());
        EXPECT_EQ(ordenadas(DespejaLoja(*c)), antes);
    }
}

// A dry run holds what a run holds: a batch's locks go with the batch, not at the end of the whole simulation.
TEST_F(MotorTeste, SimulacaoSoltaCadaLoteComoAExecucao)
{
    executa(
        QStringLiteral("insert into mercador (cod, codbar) values (1,'100'),(2,'100'),(50,'900'),(51,'900');"
                       "create function devagar() returns trigger language plpgsql as $$ begin perform pg_sleep(3); return old; end $$;"
                       "create trigger devagar before delete on mercador for each row when (old.cod = 50) execute procedure devagar()"));
    auto c = conecta();
    const int pid = c->pidServidor();
    execucao::Pedido pedido;
    pedido.simulacao = true;
    pedido.opcoes.tamanhoLote = 1;
    pedido.opcoes.limiteLoteMs = 0;
    Registro calado;
    execucao::Frente frente;
    frente.observador = &calado;
    execucao::Desfecho desfecho;
    std::thread simulacao([&] { desfecho = execucao::Execucao(pedido).roda(*c, frente); });
    // While the second group's deletion sleeps, the first group's products are free again.
    auto vigia = conecta();
    while (vigia
               ->executa(QStringLiteral("select count(*) from pg_stat_activity where pid = $1 and query like '%%mercador%%'"
                                        " and state = 'active' and wait_event = 'PgSleep'"),
                         {pid})
               .inteiro(0, 0)
           == 0)
        QThread::msleep(5);
    auto caixa = conecta();
    caixa->executa(QStringLiteral("set lock_timeout = '500ms'"));
    EXPECT_NO_THROW(caixa->executa(QStringLiteral("update mercador set filtro = 2 where cod in (1, 2)")));
    simulacao.join();
    EXPECT_EQ(desfecho.fim, execucao::Fim::Concluida) << desfecho.falha.toStdString();
    EXPECT_EQ(desfecho.resumo.duplicados, 2);
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("1|2"), QStringLiteral("2|2"), QStringLiteral("50|1"), QStringLiteral("51|1")}));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from pg_namespace where nspname = 'mesclagem'")), QStringLiteral("0"));
}

// A table that exists but refuses a group's rows (a trigger here; a check or a missing privilege alike) would leave
// them pointing at deleted products: that group stays whole and untouched, the run goes on with the others.
TEST_P(Mesclagem, RepontamentoRecusadoDeixaOGrupoIntactoEOsOutrosSeguem)
{
    executa(
        QStringLiteral("insert into mercador (cod, codbar, filtro) values (1,'100',1),(2,'100',1),(12,'789',1),(15,'789',1),(20,'789',1),"
                       "(50,'900',1),(51,'900',1);"
                       "insert into itetabpr values (1,15,1),(1,50,1);"
                       "insert into mercodbar (codbar, codmer) values ('X15', 15);"
                       "create function recusa() returns trigger language plpgsql as $$"
                       " begin if old.codmer = 15 then raise exception 'item do produto 15 bloqueado'; end if; return new; end $$;"
                       "create trigger recusa before update on itepeden for each row execute procedure recusa()"));
    itensPara({1, 12, 15, 50});
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(), r);

    ASSERT_EQ(r.erros.size(), 1) << r.erros.join(u'\n').toStdString();
    EXPECT_TRUE(r.erros[0].startsWith(QStringLiteral("erro:ItePedEn 12,15 ("))) << r.erros[0].toStdString();
    EXPECT_TRUE(r.erros[0].contains(QStringLiteral("item do produto 15 bloqueado"))) << r.erros[0].toStdString();
    EXPECT_EQ(resumo.gruposRecusados, 1);
    EXPECT_EQ(resumo.linhasErro, 1);
    EXPECT_EQ(resumo.duplicados, 2);
    // The refused group as it was: products, filter, item rows, price rows, extra barcodes.
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("2|0"), QStringLiteral("12|1"), QStringLiteral("15|1"), QStringLiteral("20|1"),
                           QStringLiteral("51|0")}));
    EXPECT_EQ(itens().filter(QStringLiteral("|12")).size(), 7);
    EXPECT_EQ(itens().filter(QStringLiteral("|15")).size(), 7);
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar order by cod")),
              (QStringList{QStringLiteral("X15|15"), QStringLiteral("000001|2"), QStringLiteral("000050|51")}));
    EXPECT_EQ(tabela(QStringLiteral("select codmer from itetabpr order by codmer")), QStringList{QStringLiteral("15")});
    // Nothing anywhere points at a product that is gone.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from (select codmer from itepedsa union all select codmer from itepeden"
                                   " union all select codmer from itevenco union all select codmer from mercodbar"
                                   " union all select codmer from itetabpr) t where codmer not in (select cod from mercador)")),
              QStringLiteral("0"));
}

// What the run's report is made of: each group with duplicates that committed, and each refused one, with its
// "erro:" lines, the same whatever the batches (a refused group is found by halving inside a large batch).
TEST_P(Mesclagem, GruposGravadosDizemOQueCadaGrupoGravouOuRecusou)
{
    struct Detalhes : Registro {
        QStringList grupos;
        bool querDetalhes() const override { return true; }
        void grupoGravado(const GrupoGravado& g) override
        {
            QStringList dups;
            for (qint64 d : g.duplicados)
                dups << QString::number(d);
            grupos << QStringList{QString::number(g.ordem),
                                  g.codbar,
                                  g.cor.isNull() ? QStringLiteral("~") : g.cor,
                                  QString::number(g.sobrevivente),
                                  g.descricao,
                                  dups.join(u','),
                                  g.codigosExtras.join(u','),
                                  g.recusado ? QStringLiteral("recusado") : QStringLiteral("mesclado"),
                                  g.erros.join(u'/')}
                          .join(u'|');
        }
    };
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, filtro, mer) values (1,'100',null,1,'um'),(2,'100',null,1,'dois'),"
                           "(3,'555',null,1,'só'),(12,'789',null,1,'a'),(15,'789',null,1,'b'),(20,'789',null,1,'c'),"
                           "(60,'800','AZ',1,'azul'),(61,'800','AZ',1,'azul 2'),(1234567,'900',null,1,'x'),(1234568,'900',null,1,'y')"));
    itensPara({1, 12, 15, 60, 1234567});
    executa(QStringLiteral("drop table itedev;"
                           "create function recusa() returns trigger language plpgsql as $$"
                           " begin if old.codmer = 15 then raise exception 'item do produto 15 bloqueado'; end if; return new; end $$;"
                           "create trigger recusa before update on itepeden for each row execute procedure recusa()"));
    Detalhes r;
    mescla(opcoes(), r);
    EXPECT_EQ(r.grupos,
              (QStringList{
                  QStringLiteral("1|100|~|2|dois|1|000001|mesclado|erro:IteDev 1"),
                  QStringLiteral("3|789|~|20|c|||recusado|erro:ItePedEn 12,15 (grupo não mesclado: item do produto 15 bloqueado)"),
                  QStringLiteral("4|800|AZ|61|azul 2|60|000060|mesclado|erro:IteDev 60"),
                  QStringLiteral("5|900|~|1234568|y|1234567|1234567|mesclado|erro:IteDev 1234567"),
              }));
}

TEST_P(Mesclagem, CaixasDeCorETamanho)
{
    struct Caso {
        bool cores, tamanhos;
        QStringList restantes;
    };
    const Caso casos[] = {
        {false, false, {QStringLiteral("2|A|M"), QStringLiteral("3|B|P"), QStringLiteral("4|A|P"), QStringLiteral("9|~|~")}},
        {true, false, {QStringLiteral("2||M"), QStringLiteral("4||P"), QStringLiteral("9||~")}},
        {false, true, {QStringLiteral("3|B|"), QStringLiteral("4|A|"), QStringLiteral("9|~|")}},
        {true, true, {QStringLiteral("4||"), QStringLiteral("9||")}},
    };
    for (const Caso& c : casos) {
        executa(QStringLiteral("delete from mercador; delete from mercodbar;"
                               "insert into mercador (cod, codbar, codpad, codtam) values"
                               " (1,'111','A','P'),(2,'111','A','M'),(3,'111','B','P'),(4,'111','A','P'),(9,'222',null,null)"));
        Registro r;
        mescla(opcoes(c.cores, c.tamanhos), r);
        EXPECT_EQ(tabela(QStringLiteral("select cod, codpad, codtam from mercador order by cod")), c.restantes)
            << "cores=" << c.cores << " tamanhos=" << c.tamanhos;
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where filtro <> 0")), QStringLiteral("0"));
    }
}

TEST_P(Mesclagem, CorNulaEVaziaAchamSeusDuplicados)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam) values"
                           " (30,'222',null,'U'),(31,'222',null,'U'),(40,'333','','U'),(41,'333','','U'),(42,'333',null,'U')"));
    Registro r;
    mescla(opcoes(), r);
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")),
              (QStringList{QStringLiteral("31"), QStringLiteral("41"), QStringLiteral("42")}));
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar order by cod")),
              (QStringList{QStringLiteral("000030|31"), QStringLiteral("000040|41")}));
    EXPECT_TRUE(r.erros.isEmpty());
}

TEST_P(Mesclagem, CodigoDeSeteDigitosNaoGanhaZeros)
{
    executa(QStringLiteral("insert into mercador (cod, codbar) values (1234567,'789'),(2000000,'789')"));
    Registro r;
    mescla(opcoes(), r);
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar")), QStringList{QStringLiteral("1234567|2000000")});
}

// Null, empty and blank barcodes (an import that wrote ' ' for "none") are no barcode: those products never group.
TEST_P(Mesclagem, ProdutosSemCodigoDeBarrasNaoSaoMesclados)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro) values (1,null,1),(2,null,1),(3,'',1),(4,'',1),"
                           "(5,'   ',1),(6,'   ',1),(7,' ',1),(8,E'\\t',1),(9,E' \\t\\n',1),(10,'7',1),(11,' 7',1),(12,' 7',1)"));
    itensPara({5, 6, 7, 11});
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(true, true), r);
    EXPECT_EQ(r.total, 2);
    EXPECT_EQ(resumo.duplicados, 1);
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador order by cod")),
              (QStringList{QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("3|1"), QStringLiteral("4|1"),
                           QStringLiteral("5|1"), QStringLiteral("6|1"), QStringLiteral("7|1"), QStringLiteral("8|1"),
                           QStringLiteral("9|1"), QStringLiteral("10|0"), QStringLiteral("12|0")}));
    EXPECT_EQ(itens().filter(QStringLiteral("|5")).size(), 7);
    EXPECT_EQ(itens().filter(QStringLiteral("|6")).size(), 7);

    // A barcode box of blanks names no barcode either: refused, nothing touched.
    for (const QString& caixa : {QStringLiteral(" "), QStringLiteral("   "), QStringLiteral("\t")}) {
        Registro r2;
        EXPECT_THROW(mescla(opcoes(true, true, caixa), r2), dados::ErroBanco);
        EXPECT_EQ(r2.total, -1);
    }
}

// What a placeholder barcode is, asked of the server as a run asks it, in a UTF-8 store and in the single-byte ones of
// older installations alike: the invoice's "SEM GTIN" however it was typed, only zeros, one digit six times or more,
// blanks around. A real barcode, one that only starts with zeros, the store's short codes and blanks alone are not.
TEST_F(MotorTeste, CodigoDeBarrasGenerico)
{
    const struct {
        const char* codbar;
        bool generico;
    } casos[] = {
        {"SEM GTIN", true},
        {"SEM GTIN ", true},
        {"sem gtin", true},
        {"Sem-Gtin", true},
        {"SEMGTIN", true},
        {"SEM_GTIN", true},
        {"sem.gtin", true},
        {"  SEM   GTIN\t", true},
        {"\nSEM - GTIN\r\n", true},
        {"0", true},
        {"000", true},
        {"0000000000000", true},
        {" 0000000000000 ", true},
        {"1111111111111", true},
        {"111111", true}, // six: the shortest repeated digit taken for a placeholder
        {"77777777", true},
        {" 999999 ", true},
        {"11111", false}, // five: a short internal code
        {"22", false},
        {"999", false},
        {"7891000100012", false},
        {"0000000000017", false},
        {"1111112", false},
        {"111 111", false},
        {"SEM GTIN 7891000100012", false},
        {"SEM", false},
        {"GTIN", false},
        {"SEM GTINS", false},
        {"S E M GTIN", false},
        {"SEM/GTIN", false},
        {"CAFÉ SEM GTIN", false},
        {"", false},
        {"   ", false},
    };
    const QString sql
        = QStringLiteral("select coalesce(%1, false) as generico, %2 is null as nulo")
              .arg(regras::Regras::generico(QStringLiteral("$1::text")), regras::Regras::generico(QStringLiteral("null::text")));
    for (const char* codificacao : {"UTF8", "SQL_ASCII", "LATIN1"}) {
        SCOPED_TRACE(codificacao);
        const QString banco = nomeBanco() + u'_' + QString::fromLatin1(codificacao).toLower();
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database if exists %1").arg(banco));
        executaNoServidor(QStringLiteral("postgres"),
                          QStringLiteral("create database %1 encoding '%2' lc_collate 'C' lc_ctype 'C' template template0")
                              .arg(banco, QLatin1String(codificacao)));
        {
            auto c = ConectaTeste(servidor(), banco);
            for (const auto& caso : casos) {
                const dados::Resultado r = c->executa(sql, {QString::fromUtf8(caso.codbar)});
                EXPECT_EQ(r.booleano(0, QStringLiteral("generico")), caso.generico) << '"' << caso.codbar << '"';
                EXPECT_TRUE(r.booleano(0, QStringLiteral("nulo")));
            }
        }
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database %1").arg(banco));
    }
}

// Descriptions of one product as stores and invoices write it stay alike; two products, even of one brand and size, do
// not. Folding keeps a number's unit beside it and decimal separators alike; it does not translate units.
TEST(Descricoes, ParecidasPelosTrigramasDasPalavrasDobradas)
{
    using regras::Regras;
    const struct {
        const char* dobrar;
        const char* dobrada;
    } dobras[] = {
        {"Açúcar Cristal União 1kg", "acucar cristal uniao 1kg"},
        {"ACUCAR CRISTAL UNIAO 1 KG", "acucar cristal uniao 1kg"},
        {"REFRIGERANTE COCA-COLA 2 L", "refrigerante coca cola 2l"},
        {"Óleo  de soja\t900 ML.", "oleo de soja 900ml"},
        {"LEITE 1,5L", "leite 1,5l"},
        {"LEITE 1.5 L", "leite 1,5l"},
        {"FEIJÃO 1 QUILO", "feijao 1 quilo"},
        {"CAIXA 12 UNIDADES", "caixa 12 unidades"},
        {"\"Tênis\" Run; 42", "tenis run 42"},
        {"", ""},
        {" -- ", ""},
    };
    for (const auto& d : dobras)
        EXPECT_EQ(Regras::dobraDescricao(QString::fromUtf8(d.dobrar)), QString::fromUtf8(d.dobrada)) << d.dobrar;

    const struct {
        const char* a;
        const char* b;
        bool parecidas;
    } pares[] = {
        {"ARROZ TIPO 1 CAMIL 5KG", "Arroz Camil Tipo 1 5 kg", true},
        {"ARROZ TIPO 1 CAMIL 5KG", "ARROZ CAMIL T1 5KG", true},
        {"DETERGENTE LIMPOL NEUTRO 500ML", "DET LIMPOL NEUTRO 500 ML", true},
        {"Açúcar Cristal União 1kg", "ACUCAR CRISTAL UNIAO 1 KG", true},
        {"REFRIGERANTE COCA-COLA 2L", "REFRIG COCA COLA 2L", true},
        {"CAFE PILAO 500G", "CAFÉ PILÃO TRADICIONAL 500 G", true},
        {"BISCOITO RECHEADO OREO 90G", "BISC RECH OREO 90G", true},
        {"CERVEJA SKOL LATA 350ML", "CERV SKOL LT 350ML", true},
        {"PAPEL HIGIENICO NEVE 12 ROLOS", "PAPEL HIG NEVE C/12", true},
        {"OLEO DE SOJA SOYA 900ML", "OLEO SOJA SOYA 900 ML", true},
        {"Parafuso 140", "", true}, // a blank description tells nothing apart
        {"ARROZ TIPO 1 CAMIL 5KG", "DETERGENTE LIMPOL NEUTRO 500ML", false},
        {"PARAFUSO SEXTAVADO 1/4", "BALA DE GOMA FINI 100G", false},
        {"SHAMPOO SEDA 325ML", "CREME DENTAL COLGATE 90G", false},
        {"FEIJAO CARIOCA KICALDO 1KG", "ARROZ TIPO 1 KICALDO 1KG", false},
        {"ARROZ 5KG", "FEIJAO 1KG", false},
    };
    for (const auto& p : pares) {
        const QString a = QString::fromUtf8(p.a), b = QString::fromUtf8(p.b);
        EXPECT_EQ(Regras::parecidas(a, b), p.parecidas) << p.a << " / " << p.b << ": " << Regras::semelhanca(a, b);
        EXPECT_DOUBLE_EQ(Regras::semelhanca(a, b), Regras::semelhanca(b, a));
    }
    // A group is suspect by the duplicates unlike its survivor, each named.
    EXPECT_EQ(Regras::destoantes(QStringLiteral("ARROZ CAMIL 5KG"),
                                 {QStringLiteral("Arroz Camil 5 kg"), QStringLiteral("Detergente"), QStringLiteral("ARROZ CAMIL 5KG"),
                                  QStringLiteral("Bala")}),
              (QList<qsizetype>{1, 3}));
}

// A barcode as a GTIN, asked of the server as the preview asks it: 8, 12, 13 or 14 digits between blanks, padded to 14;
// the check digit of each length; anything else is no GTIN. Where equivalent barcodes join, the grouping key is the
// GTIN of a right check digit, and the barcode as written otherwise; where they do not, always the barcode.
TEST_F(MotorTeste, GtinEDigitoVerificador)
{
    const struct {
        const char* codbar;
        const char* gtin; // null: not a GTIN
        bool confere;
    } casos[] = {
        {"7891001001379", "07891001001379", true},
        {"07891001001379", "07891001001379", true},
        {" 7891001001379 ", "07891001001379", true},
        {"\t07891001001379\n", "07891001001379", true},
        {"036000291452", "00036000291452", true}, // UPC-A
        {"96385074", "00000096385074", true}, // GTIN-8
        {"17891001001376", "17891001001376", true}, // GTIN-14 of a case
        {"7891001001370", "07891001001370", false},
        {"7891000100012", "07891000100012", false},
        {"96385075", "00000096385075", false},
        {"1234567", nullptr, false}, // 7 digits: the store's own code
        {"123456789", nullptr, false},
        {"12345678901", nullptr, false},
        {"123456789012345", nullptr, false},
        {"7891001 001379", nullptr, false},
        {"789100100137X", nullptr, false},
        {"SEM GTIN", nullptr, false},
        {"", nullptr, false},
    };
    OpcoesMesclagem juntando;
    juntando.codigosEquivalentes = true;
    const QString sql = QStringLiteral("select g, %1 as confere, %3 as chave, %4 as exata from (select %2 as g) x")
                            .arg(regras::Regras::digitoConfere(QStringLiteral("g")), regras::Regras::gtin(QStringLiteral("$1::text")),
                                 regras::Regras(juntando).chaveCodbar(QStringLiteral("$1::text")),
                                 regras::Regras(OpcoesMesclagem{}).chaveCodbar(QStringLiteral("$1::text")));
    // In the single-byte encodings of older installations as in UTF-8: the blanks are spelt out as characters.
    for (const char* codificacao : {"UTF8", "SQL_ASCII", "LATIN1"}) {
        SCOPED_TRACE(codificacao);
        const QString banco = nomeBanco() + u'_' + QString::fromLatin1(codificacao).toLower();
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database if exists %1").arg(banco));
        executaNoServidor(QStringLiteral("postgres"),
                          QStringLiteral("create database %1 encoding '%2' lc_collate 'C' lc_ctype 'C' template template0")
                              .arg(banco, QLatin1String(codificacao)));
        {
            auto c = ConectaTeste(servidor(), banco);
            for (const auto& caso : casos) {
                const dados::Resultado r = c->executa(sql, {QString::fromUtf8(caso.codbar)});
                EXPECT_EQ(r.texto(0, QStringLiteral("exata")), QString::fromUtf8(caso.codbar));
                EXPECT_EQ(r.texto(0, QStringLiteral("chave")),
                          caso.confere ? QString::fromLatin1(caso.gtin) : QString::fromUtf8(caso.codbar))
                    << '"' << caso.codbar << '"';
                if (!caso.gtin) {
                    EXPECT_TRUE(r.nulo(0, QStringLiteral("g"))) << '"' << caso.codbar << '"';
                    EXPECT_TRUE(r.nulo(0, QStringLiteral("confere"))) << '"' << caso.codbar << '"';
                    continue;
                }
                EXPECT_EQ(r.texto(0, QStringLiteral("g")), QString::fromLatin1(caso.gtin)) << '"' << caso.codbar << '"';
                EXPECT_EQ(r.booleano(0, QStringLiteral("confere")), caso.confere) << '"' << caso.codbar << '"';
            }
            EXPECT_TRUE(c->executa(QStringLiteral("select %1 as g").arg(regras::Regras::gtin(QStringLiteral("null::text"))))
                            .nulo(0, QStringLiteral("g")));
        }
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database %1").arg(banco));
    }
}

// Barcodes that name no product are left out of a whole run, products and all (rows, prices, extra barcodes, filter),
// and the summary counts them; named in the box, one is merged as any other barcode. The ordinary duplicates beside
// them merge, those that only look like placeholders too; undoing both runs gives the store back row for row.
TEST_P(Mesclagem, CodigoDeBarrasGenericoSoSeMesclaPeloNome)
{
    executa(QString::fromUtf8(LojaGenericos));
    auto c = conecta();
    const QStringList antes = DespejaLoja(*c);
    // Everything that belongs to the products of the placeholder barcodes.
    const auto deles = [&](const QString& condicao) {
        QStringList linhas = tabela(QStringLiteral("select * from mercador where %1 order by cod").arg(condicao));
        for (const QString& t : TabelasDaLoja())
            if (t != u"mercador")
                linhas << tabela(QStringLiteral("select '%1', t.* from %1 t where codmer in (select cod from mercador where %2)"
                                                " order by 2, 3")
                                     .arg(t, condicao));
        return linhas;
    };
    const QString genericos = QStringLiteral("cod < 300");
    const QString semGtin = QStringLiteral("codbar = 'SEM GTIN'");
    const QStringList genericosAntes = deles(genericos);
    ASSERT_EQ(genericosAntes.size(), 48 * 10);

    Registro todos;
    const ResumoMesclagem resumo = mescla(opcoes(), todos);
    EXPECT_EQ(resumo.genericos, int(GenericosDaLoja.size()));
    EXPECT_EQ(resumo.duplicados, 5);
    EXPECT_EQ(
        todos.codbars,
        (QStringList{QStringLiteral("0000000000017"), QStringLiteral("11111"), QStringLiteral("22"), QStringLiteral("7891000100012")}));
    EXPECT_EQ(deles(genericos), genericosAntes);
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador where cod > 300 order by cod")),
              (QStringList{QStringLiteral("303"), QStringLiteral("312"), QStringLiteral("322"), QStringLiteral("332")}));
    const QStringList linhasResumo = textos::Resumo(resumo, false, -1).split(u'\n');
    EXPECT_TRUE(linhasResumo.contains(QStringLiteral("  Códigos de barras genéricos deixados de fora (não mesclados): 4")))
        << textos::Resumo(resumo, false, -1).toStdString();

    const QStringList outrosAntes = deles(QStringLiteral("cod < 300 and not ") + semGtin);
    Registro nomeado;
    const ResumoMesclagem porNome = mescla(opcoes(false, false, QStringLiteral("SEM GTIN")), nomeado);
    EXPECT_EQ(porNome.genericos, 0);
    EXPECT_EQ(porNome.duplicados, 39);
    EXPECT_EQ(nomeado.codbars, QStringList{QStringLiteral("SEM GTIN")});
    EXPECT_EQ(tabela(QStringLiteral("select cod, filtro from mercador where %1").arg(semGtin)), QStringList{QStringLiteral("140|0")});
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercodbar where codmer = 140 and codbar ~ '^0001[0-3][0-9]$'")),
              QStringLiteral("39"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from itevenco where codmer = 140")), QStringLiteral("40"));
    // The other placeholders, "SEM GTIN " with its blank among them, are still as they were.
    EXPECT_EQ(deles(QStringLiteral("cod < 300 and not ") + semGtin), outrosAntes);
    EXPECT_FALSE(textos::Resumo(porNome, false, -1).contains(QStringLiteral("genéricos")));

    for (const qint64 rodada : {porNome.rodada, resumo.rodada}) {
        const diario::ResultadoDesfazer desfeito = diario::Desfaz(*c, rodada, {});
        EXPECT_TRUE(desfeito.recusados.isEmpty()) << rodada;
    }
    EXPECT_EQ(DespejaLoja(*c), antes) << DiferencasDeLinhas(antes, DespejaLoja(*c));
}

// The placeholders' store with 30 products more, 15 barcodes each written as the store writes it (EAN-13, products
// 501-515) and as an invoice does (GTIN-14, 601-615; two with blanks around), three of the invoice's products already
// holding the store's form as an extra barcode. A plain run leaves the forms apart; with equivalent barcodes joined,
// each pair is one group: 6xx stays with its own barcode, gains 5xx's code and its form (unless it had it), and the
// placeholders stay out. Undoing both runs gives the store back row for row.
TEST_P(Mesclagem, CodigosEquivalentesJuntamAsFormasDeUmGtin)
{
    executa(QString::fromUtf8(LojaGenericos));
    executa(QStringLiteral(
        "insert into mercador (cod, codbar, codpad, codtam, filtro, mer)"
        " select 500 + n, g, null, null, 1, 'Produto ' || n from unnest(array['7891002000012', '7891002000081', '7891002000159',"
        " '7891002000227', '7891002000296', '7891002000364', '7891002000432', '7891002000500', '7891002000579', '7891002000647',"
        " '7891002000715', '7891002000784', '7891002000852', '7891002000920', '7891002000999']) with ordinality x(g, n);"
        "insert into mercador (cod, codbar, codpad, codtam, filtro, mer)"
        " select cod + 100, case when cod % 7 = 0 then ' 0' || codbar || ' ' else '0' || codbar end, null, null, 1, upper(mer)"
        " from mercador where cod between 501 and 515;"
        "insert into itepedsa (codmer, qua) select cod, 1 from mercador where cod > 500;"
        "insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 4.5 from mercador where cod > 500;"
        "insert into mercodbar (codbar, codmer) select trim(codbar), cod + 100 from mercador where cod in (501, 502, 503)"));
    auto c = conecta();
    const QStringList antes = DespejaLoja(*c);
    const QString pares = QStringLiteral("select count(*) from mercador where cod > 500");

    Registro exatos;
    const ResumoMesclagem simples = mescla(opcoes(), exatos);
    EXPECT_EQ(simples.genericos, int(GenericosDaLoja.size()));
    EXPECT_EQ(valor(pares), QStringLiteral("30"));
    EXPECT_EQ(Previsualiza(*c, opcoes()).equivalentes.size(), 15);

    OpcoesMesclagem comEquivalentes = opcoes();
    comEquivalentes.codigosEquivalentes = true;
    const Previa previa = Previsualiza(*c, comEquivalentes);
    EXPECT_TRUE(previa.equivalentes.isEmpty());
    const qint64 ultimoExtra = valor(QStringLiteral("select max(cod) from mercodbar")).toLongLong();
    Registro juntos;
    const ResumoMesclagem resumo = mescla(comEquivalentes, juntos);
    EXPECT_EQ(resumo.genericos, int(GenericosDaLoja.size()));
    EXPECT_EQ(resumo.duplicados, 15);
    EXPECT_EQ(resumo.codigosExtras, 15 + 12);
    EXPECT_TRUE(resumo.verificacao.feita);
    EXPECT_TRUE(resumo.verificacao.achados.isEmpty());
    EXPECT_EQ(previa.duplicados, resumo.duplicados);
    EXPECT_EQ(previa.codigosExtras, resumo.codigosExtras);
    EXPECT_EQ(valor(pares), QStringLiteral("15"));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where cod > 500 and cod <> all(array[%1])")
                        .arg(QStringLiteral("601,602,603,604,605,606,607,608,609,610,611,612,613,614,615"))),
              QString());
    // The survivor's barcode as it was; its extra barcodes: its own old ones, 5xx's code, and the store's form.
    EXPECT_EQ(valor(QStringLiteral("select codbar from mercador where cod = 604")), QStringLiteral(" 07891002000227 "));
    EXPECT_EQ(tabela(QStringLiteral("select codbar from mercodbar where codmer = 604 order by cod")),
              (QStringList{QStringLiteral("000504"), QStringLiteral("7891002000227")}));
    EXPECT_EQ(tabela(QStringLiteral("select codbar from mercodbar where codmer = 601 order by cod")),
              (QStringList{QStringLiteral("7891002000012"), QStringLiteral("000501")}));
    QStringList novos;
    for (const QStringList& l : linhas(QStringLiteral("select codbar, codmer from mercodbar where cod > %1 order by cod").arg(ultimoExtra)))
        novos << l.join(u'|');
    EXPECT_EQ(novos.size(), 27);
    EXPECT_EQ(novos.mid(0, 3), (QStringList{QStringLiteral("000501|601"), QStringLiteral("000502|602"), QStringLiteral("000503|603")}));
    EXPECT_EQ(novos.mid(3, 2), (QStringList{QStringLiteral("000504|604"), QStringLiteral("7891002000227|604")}));
    EXPECT_EQ(tabela(QStringLiteral("select count(*) from itepedsa where codmer between 501 and 515")), QStringList{QStringLiteral("0")});

    for (const qint64 rodada : {resumo.rodada, simples.rodada}) {
        const diario::ResultadoDesfazer desfeito = diario::Desfaz(*c, rodada, {});
        EXPECT_TRUE(desfeito.recusados.isEmpty()) << rodada;
    }
    EXPECT_EQ(DespejaLoja(*c), antes) << DiferencasDeLinhas(antes, DespejaLoja(*c));
}

TEST_P(Mesclagem, CaixaDoCodigoRestringeEVaiComoParametro)
{
    executa(QStringLiteral("insert into mercador (cod, codbar) values (1,'789'),(2,'789'),(3,'a''b%_ \\x'),(4,'a''b%_ \\x'),"
                           "(5,'abc'),(6,'abc'),(7,'7%'),(8,'7%')"));
    struct Caso {
        QString caixa;
        int grupos;
        QStringList restantes;
    };
    const QString todos = QStringLiteral("1,2,3,4,5,6,7,8");
    const Caso casos[] = {
        {QStringLiteral("78%"), 0, todos.split(u',')},
        {QStringLiteral("789 "), 0, todos.split(u',')},
        {QStringLiteral("'); delete from mercador; --"), 0, todos.split(u',')},
        {QString(10000, u'9'), 0, todos.split(u',')},
        {QStringLiteral("a'b%_ \\x"), 1, QStringLiteral("1,2,4,5,6,7,8").split(u',')},
        {QStringLiteral("789"), 1, QStringLiteral("2,4,5,6,7,8").split(u',')},
    };
    for (const Caso& c : casos) {
        Registro r;
        mescla(opcoes(false, false, c.caixa), r);
        EXPECT_EQ(r.total, c.grupos) << c.caixa.left(40).toStdString();
        EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")), c.restantes) << c.caixa.left(40).toStdString();
    }
}

TEST_P(Mesclagem, SemGrupoNenhum)
{
    Registro r;
    const ResumoMesclagem resumo = mescla(opcoes(), r);
    EXPECT_EQ(r.total, 0);
    EXPECT_TRUE(r.codbars.isEmpty());
    EXPECT_EQ(resumo.grupos, 0);
}

// The batch's duplicates are written into the re-pointing as a list of mercador's code type. A codmer of another type
// (widened, or numeric in older installations) must still be re-pointed, and never refuse the batch over the list.
TEST_P(Mesclagem, CodmerDeOutroTipoTambemERepontado)
{
    for (const char* tipo : {"bigint", "numeric(14,0)", "integer"}) {
        SCOPED_TRACE(tipo);
        executa(QStringLiteral("delete from itepedsa; delete from itetabpr; delete from mercodbar; delete from mercador;"
                               "alter table itepedsa alter column codmer type %1; alter table itetabpr alter column codmer type %1;"
                               "insert into mercador (cod, codbar, filtro) values (12,'789',1),(15,'789',1),(20,'789',1),(30,'555',1);"
                               "insert into itetabpr values (1,12,1),(2,30,1);"
                               "insert into itepedsa (codmer, qua) values (12,1),(15,1),(20,1),(30,1),(15,2)")
                    .arg(QString::fromLatin1(tipo)));
        Registro r;
        mescla(opcoes(), r);
        EXPECT_TRUE(r.erros.isEmpty()) << r.erros.join(u'\n').toStdString();
        EXPECT_EQ(
            tabela(QStringLiteral("select codmer::text from itepedsa order by cod")),
            (QStringList{QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("20")}));
        EXPECT_EQ(tabela(QStringLiteral("select codtabpre, codmer::text from itetabpr order by codtabpre")),
                  QStringList{QStringLiteral("2|30")});
    }
}

INSTANTIATE_TEST_SUITE_P(Lotes, Mesclagem, ::testing::Values(1, OpcoesMesclagem().tamanhoLote),
                         [](const auto& info) { return info.param == 1 ? "LoteDeUm" : "LotePadrao"; });

// Stores of older installations keep Latin-1 bytes in a SQL_ASCII or LATIN1 database. Colour and size compare on the
// server, byte for byte, so such a store merges exactly as its UTF-8 twin does, whatever the batches; and so does it
// when a role without temporary tables makes the tool carry the texts itself.
TEST_P(Mesclagem, TextoEmOutraCodificacaoCasaByteAByte)
{
    struct Caso {
        const char* codificacao;
        const char* unico;
        bool semTemporarias;
    };
    const Caso casos[] = {{"UTF8", "'ÚNICO'", false},
                          {"SQL_ASCII", "E'\\xDANICO'", false},
                          {"LATIN1", "E'\\xDANICO'", false},
                          {"SQL_ASCII", "E'\\xDANICO'", true},
                          {"LATIN1", "E'\\xDANICO'", true}};
    QFile esquema(QStringLiteral(MESCLAR_LOJA_SQL));
    ASSERT_TRUE(esquema.open(QIODevice::ReadOnly));
    const QString loja = QString::fromUtf8(esquema.readAll());
    QList<QStringList> resultados;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.codificacao) + (caso.semTemporarias ? " sem temporárias" : ""));
        const QString banco = nomeBanco() + u'_' + QString::fromLatin1(caso.codificacao).toLower()
            + (caso.semTemporarias ? QStringLiteral("_st") : QString());
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database if exists %1").arg(banco));
        executaNoServidor(QStringLiteral("postgres"),
                          QStringLiteral("create database %1 encoding '%2' lc_collate 'C' lc_ctype 'C'"
                                         " template template0")
                              .arg(banco, QLatin1String(caso.codificacao)));
        {
            auto c = ConectaTeste(servidor(), banco);
            CriaNaLoja(*c, loja);
            c->executaScript(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam) values"
                                            " (1,'789','AZ',%1),(2,'789','AZ',%1),(3,'789','AZ','P'),(4,'789','AZ','P'),"
                                            " (5,'555',%1,null),(6,'555',%1,null);"
                                            "insert into itevenco (codmer, qua) values (1,1),(2,1),(3,1),(5,1);")
                                 .arg(QString::fromUtf8(caso.unico)));
            auto papel = caso.semTemporarias ? ConectaTeste(servidor(), banco, PapelSemTemporarias(banco)) : nullptr;
            Registro r;
            const ResumoMesclagem resumo = Mescla(papel ? *papel : *c, opcoes(), r);
            EXPECT_EQ(resumo.duplicados, 3);
            QStringList estado;
            for (const char* sql :
                 {"select cod::text from mercador order by cod", "select codbar || '>' || codmer from mercodbar order by cod",
                  "select codmer::text from itevenco order by cod",
                  "select octet_length(codtam)::text from mercador where codtam is not null order by cod"}) {
                const dados::Resultado l = c->executa(QString::fromLatin1(sql));
                for (int i = 0; i < l.linhas(); ++i)
                    estado << l.texto(i, 0);
            }
            resultados << estado;
        }
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database %1").arg(banco));
    }
    ASSERT_EQ(resultados.size(), std::size(casos));
    // The same products, extra barcodes and item rows; the sizes kept their bytes (five of them in Latin-1).
    for (qsizetype i = 1; i < resultados.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(resultados[0].mid(0, 10), resultados[i].mid(0, 10));
        EXPECT_EQ(resultados[i].mid(10), (QStringList{QStringLiteral("5"), QStringLiteral("1")}));
    }
    EXPECT_EQ(resultados[0],
              (QStringList{QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("000005>6"),
                           QStringLiteral("000003>4"), QStringLiteral("000001>2"), QStringLiteral("2"), QStringLiteral("2"),
                           QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("6"), QStringLiteral("1")}));
}

// A batch holds the item tables against sales until it commits: the next batch is sized to end within the bound, from
// how the last two batches' times split into a fixed part and a part per group.
TEST(TamanhoDoLote, SegueOLimiteDeTempo)
{
    using M = regras::TamanhoLote::Medida;
    struct Caso {
        const char* nome;
        QList<M> medidas; // oldest first
        double porGrupo; // known before the call
        qint64 esperado;
        double porGrupoDepois;
        qint64 limite = 500;
        double parteFixa = 0.5;
    };
    const Caso casos[] = {
        {"rapido cresce no maximo quatro vezes", {{500, 100}}, 0, 2000, 0},
        {"lento encolhe no maximo quatro vezes", {{500, 4000}}, 0, 125, 0},
        {"lento encolhe na proporcao", {{1000, 1000}}, 0, 500, 0},
        // 0.2 ms per group and 200 ms fixed: 1500 groups end in 500 ms.
        {"parte fixa pequena", {{500, 300}, {2000, 600}}, 0, 1500, 0.2},
        // 1000 ms fixed whatever the size: no batch ends within the bound, so the fixed part is made half of it.
        {"parte fixa passa do limite", {{1000, 1200}, {2000, 1400}}, 0, 5000, 0.2},
        {"nunca acima do maximo", {{8000, 100}}, 0, 10000, 0},
        {"tempo que cai com o tamanho e ruido", {{500, 400}, {2000, 300}}, 0, 8000, 0},
        {"nunca abaixo de um grupo", {{1, 5000}}, 0, 1, 0},
        // The line through all the batches (7/62 ms per group), not through the last two alone (2 ms per group).
        {"reta pelos lotes da janela", {{1000, 400}, {1500, 500}, {2000, 600}, {1900, 400}}, 0, 2785, 7.0 / 62},
        // Batches of about one size, 400 ms of 500 fixed: the cost per group known from before still holds, and the
        // batch grows until its fixed part is half of it, instead of staying small for good.
        {"lotes parecidos mantem o custo por grupo", {{102, 490}, {100, 500}}, 1.0, 400, 1.0},
        {"ruido nao apaga o custo por grupo", {{500, 400}, {2000, 300}}, 0.1, 4000, 0.1},
        // 0.2 ms per group and 400 ms fixed of a 1000 ms bound: below half, the batch ends within the bound; past a
        // quarter, the share a whole batch allows its fixed part, the batch takes four times it.
        {"parte fixa abaixo da metade", {{2000, 800}, {3000, 1000}}, 0, 3000, 0.2, 1000, 0.5},
        {"parte fixa passa de um quarto", {{2000, 800}, {3000, 1000}}, 0, 6000, 0.2, 1000, 0.25},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        double porGrupo = caso.porGrupo;
        EXPECT_EQ(regras::TamanhoLote::proximoTamanho(caso.medidas, porGrupo, caso.limite, 10000, caso.parteFixa), caso.esperado);
        EXPECT_NEAR(porGrupo, caso.porGrupoDepois, 1e-9);
    }
}

// The second pass locks the item tables the store is writing last, so that their sales wait the least; mercodbar,
// which the run itself writes, stays last.
TEST(OrdemDaSegundaPassada, TabelasEscritasPorUltimo)
{
    struct Caso {
        const char* nome;
        QList<qint64> antes, agora;
        QList<qsizetype> esperada;
    };
    const Caso casos[] = {
        {"ninguem escreve", {5, 0, 9, 1}, {5, 0, 9, 1}, {0, 1, 2, 3}},
        {"a primeira vai para o fim", {0, 0, 0, 0}, {30, 0, 0, 0}, {1, 2, 0, 3}},
        {"mais escrita mais tarde", {10, 10, 10, 10}, {12, 40, 10, 10}, {2, 0, 1, 3}},
        {"a ultima fica por ultimo", {0, 0, 0, 0}, {0, 0, 0, 99}, {0, 1, 2, 3}},
        // Counted since the run's first batch, not since the server started.
        {"contagens antigas nao pesam", {1000, 0, 0, 0}, {1000, 5, 0, 0}, {0, 2, 1, 3}},
        {"nenhuma tabela", {}, {}, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(mesclagem::OrdemPorEscritas(caso.antes, caso.agora), caso.esperada);
    }
}

// What the order is made of: rows another session inserted into an item table, as the server counts them.
TEST_F(MotorTeste, InseridasNosItensContaOQueOutraSessaoEscreveu)
{
    auto c = conecta();
    auto loja = conecta();
    const QList<qint64> antes = mesclagem::InseridasNosItens(*c);
    ASSERT_EQ(antes.size(), regras::Regras::tabelasItens().size());
    {
        dados::Transacao t(*loja);
        for (int i = 0; i < 3; ++i)
            loja->executa(QStringLiteral("insert into %1 (codmer, qua) values (1, 1)").arg(regras::Regras::tabelasItens().at(1)));
        if (loja->servidor().versao() >= 150000)
            loja->executa(QStringLiteral("select pg_stat_force_next_flush()"));
        t.commit();
    }
    // Before 15 a session sends its counts at the end of a transaction at most every half second.
    if (loja->servidor().versao() < 150000) {
        QThread::msleep(600);
        loja->executa(QStringLiteral("select 1"));
    }
    // The other session's counts reach the server when it next goes idle.
    QList<qint64> depois;
    for (int tentativa = 0; tentativa < 200; ++tentativa) {
        depois = mesclagem::InseridasNosItens(*c);
        if (depois.value(1) != antes.value(1))
            break;
        QThread::msleep(20);
    }
    QList<qint64> esperadas = antes;
    esperadas[1] += 3;
    EXPECT_EQ(depois, esperadas);
    EXPECT_EQ(mesclagem::OrdemPorEscritas(antes, depois).mid(5), (QList<qsizetype>{6, 1, 7}));
}

// A role that may not do to a store table what the run does there would have every group refused, one by one: the run
// names what is missing, with the GRANT to ask for, before anything changes (not even the journal is made); a role
// with just what the run does merges.
struct CasoPermissao {
    const char* nome;
    const char* concessoes; // after every privilege on the store's tables and sequences; %1: the role, %2: the item tables
    const char* falta; // a line of the message; empty: the run merges
    const char* concessao; // the GRANT it asks for
};

const CasoPermissao casosPermissao[] = {
    {"SemAlterarUmaTabelaDeItens", "revoke update on itedev from %1", "itedev: alterar a coluna codmer", "GRANT UPDATE ON itedev TO"},
    // The column alone lets the update through, not the lock each batch takes.
    {"SoAColunaSemTravar", "revoke update, delete, truncate on itepedsa from %1; grant update (codmer) on itepedsa to %1",
     "itepedsa: travar a tabela durante cada lote", "GRANT UPDATE ON itepedsa TO"},
    // The journal hashes whole rows: every column is read.
    {"SemLerUmaColuna", "revoke select on itevenco from %1; grant select (cod, codmer) on itevenco to %1", "itevenco: ler",
     "GRANT SELECT ON itevenco TO"},
    {"SemApagar", "revoke delete on itetabpr, mercador from %1",
     "mercador: apagar os duplicados\n    itetabpr: apagar os preços dos duplicados", "GRANT DELETE ON mercador TO"},
    {"SemASequenciaDosCodigosExtras", "revoke all on sequence mercodbar_cod_seq from %1",
     "mercodbar_cod_seq: numerar os códigos de barras incluídos", "GRANT USAGE ON SEQUENCE mercodbar_cod_seq TO"},
    // One item table without a key, so that the journal's hashes of whole rows are read with these grants too.
    {"SoOQueAMesclagemFaz",
     "alter table itevenco drop constraint itevenco_pkey; revoke all on all tables in schema public from %1; revoke all on all sequences "
     "in schema public from %1;"
     "grant select on all tables in schema public to %1; grant update (codmer), delete on %2, mercodbar to %1;"
     " grant insert (codbar, codmer) on mercodbar to %1;"
     " grant usage on sequence mercodbar_cod_seq to %1; grant update (filtro), delete on mercador to %1; grant delete on itetabpr to %1",
     "", ""},
};

void PrintTo(const CasoPermissao& c, std::ostream* os) { *os << c.nome; }

class PermissoesDaLoja : public MotorTeste, public ::testing::WithParamInterface<CasoPermissao> {
protected:
    void TearDown() override
    {
        if (!papel_.isEmpty()) {
            executa(QStringLiteral("drop owned by %1").arg(papel_));
            executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel_));
        }
        MotorTeste::TearDown();
    }
    QString papel_;
};

TEST_P(PermissoesDaLoja, FaltaNomeadaAntesDeMudarQualquerCoisa)
{
    const CasoPermissao& caso = GetParam();
    executa(QString::fromUtf8(LojaPequena));
    papel_ = QStringLiteral("loja_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel_));
    executa(QStringLiteral("grant create on database %1 to %2; grant all on all tables in schema public to %2;"
                           "grant all on all sequences in schema public to %2;")
                .arg(nomeBanco(), papel_)
            + QString::fromUtf8(caso.concessoes).arg(papel_, TabelasDeItens().join(QStringLiteral(", "))));
    auto c = ConectaTeste(servidor(), nomeBanco(), papel_);
    auto dono = conecta(); // the role may not read all it needs
    const QStringList antes = DespejaLoja(*dono);
    Registro registro;
    if (!*caso.falta) {
        const ResumoMesclagem resumo = Mescla(*c, OpcoesMesclagem{}, registro);
        EXPECT_EQ(resumo.duplicados, 3);
        EXPECT_EQ(resumo.gruposRecusados, 0);
        EXPECT_TRUE(registro.erros.isEmpty()) << registro.erros.join(u'\n').toStdString();
        EXPECT_TRUE(resumo.verificacao.feita);
        EXPECT_TRUE(resumo.verificacao.achados.isEmpty());
        return;
    }
    try {
        Mescla(*c, OpcoesMesclagem{}, registro);
        ADD_FAILURE() << "mesclou sem as permissões";
    } catch (const mesclagem::ErroSemPermissao& e) {
        const QString texto = textos::diagnostico::Texto(e);
        EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.falta))) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.concessao) + u' ' + papel_ + u';')) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QStringLiteral("nada foi alterado"))) << texto.toStdString();
    }
    EXPECT_EQ(registro.total, -1);
    EXPECT_EQ(DespejaLoja(*dono), antes);
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
}

INSTANTIATE_TEST_SUITE_P(Papeis, PermissoesDaLoja, ::testing::ValuesIn(casosPermissao),
                         [](const auto& info) { return std::string(info.param.nome); });

// The preview only reads: a role that may not read what it reads is told which reads are missing, with the GRANT
// SELECT to ask for, before the snapshot, never that it may not change a table; a role that may read merely what the
// preview reads gets its preview.
const CasoPermissao casosLeitura[] = {
    {"SemLerUmaTabelaDeItens", "revoke select on itedev from %1", "itedev: ler a coluna codmer", "GRANT SELECT ON itedev TO"},
    {"SemLerOsProdutos", "revoke select on mercador from %1; grant select (cod, codbar) on mercador to %1", "mercador: ler",
     "GRANT SELECT ON mercador TO"},
    {"SemLerOsPrecos", "revoke select on itetabpr from %1", "itetabpr: ler a coluna codmer", "GRANT SELECT ON itetabpr TO"},
    {"SoACodmerDosItens", "revoke select on %2, itetabpr from %1; grant select (codmer) on %2, itetabpr to %1", "", ""},
};

class LeituraDaPrevia : public PermissoesDaLoja {};

TEST_P(LeituraDaPrevia, FaltaDeLeituraNomeadaComGrantSelect)
{
    const CasoPermissao& caso = GetParam();
    executa(QString::fromUtf8(LojaPequena));
    papel_ = QStringLiteral("loja_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel_));
    executa(QStringLiteral("grant select on all tables in schema public to %1;").arg(papel_)
            + QString::fromUtf8(caso.concessoes).arg(papel_, TabelasDeItens().join(QStringLiteral(", "))));
    auto c = ConectaTeste(servidor(), nomeBanco(), papel_);
    if (!*caso.falta) {
        const Previa previa = Previsualiza(*c, OpcoesMesclagem{});
        EXPECT_EQ(previa.duplicados, 3);
        return;
    }
    try {
        Previsualiza(*c, OpcoesMesclagem{});
        ADD_FAILURE() << "a prévia leu sem poder ler";
    } catch (const mesclagem::ErroSemPermissao& e) {
        const QString texto = textos::diagnostico::Texto(e);
        EXPECT_TRUE(texto.contains(QStringLiteral("de que a prévia precisa"))) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.falta))) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.concessao) + u' ' + papel_ + u';')) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("alterar"))) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("UPDATE"))) << texto.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Papeis, LeituraDaPrevia, ::testing::ValuesIn(casosLeitura),
                         [](const auto& info) { return std::string(info.param.nome); });
