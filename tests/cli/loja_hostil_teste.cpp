#include "tests/cli/CliTeste.h"

#include <gtest/gtest.h>

namespace {

using namespace cliteste;

// A store whose own objects try to steer the tool: each case either merges and undoes back to the very store, or is
// refused with its reason and changes nothing. Never "verificação: ok" over a wrong store.
struct CasoHostil {
    const char* nome;
    const char* preparo; // run as the owner before the merge; `%1` is the tool's role
    const char* recusa; // a part of the refusal's text; empty: the merge and its undo must give the store back
    const char* confere; // answers t afterwards (the store's other objects untouched); empty: nothing more to check
    const char* foraDaPrevia = ""; // a table the preview must not name as left on deleted products
};

const CasoHostil casosHostis[] = {
    // A copy of mercador in a schema the role searches first, with the store's barcodes and higher codes.
    {"CopiaDeMercadorAntesNoCaminho",
     "create schema outra; create table outra.mercador (like public.mercador including all);"
     "insert into outra.mercador select * from public.mercador; update outra.mercador set cod = cod + 5000000;"
     "alter role %1 set search_path = outra, public",
     "não estão todas no mesmo esquema", "select count(*) = 16 from outra.mercador"},
    // Functions of the server's names in a schema before pg_catalog: the journal and the undo use the server's own.
    {"FuncoesDoServidorImitadas",
     "create schema outra; create function outra.to_json(anyelement) returns json language sql as $$ select '{}'::json $$;"
     "create function outra.hashtextextended(text, bigint) returns bigint language sql as $$ select 0::bigint $$;"
     "create function outra.lower(text) returns text language sql as $$ select 'x'::text $$;"
     "create function outra.md5(text) returns text language sql as $$ select 'x'::text $$;"
     "alter role %1 set search_path = outra, pg_catalog, public",
     "", ""},
    // The role's path finds the store in a schema of its own, not public: everything happens there.
    {"LojaNumEsquemaProprio",
     "create schema loja; alter table mercador set schema loja; alter table itetabpr set schema loja;"
     "alter table mercodbar set schema loja; alter table itepedsa set schema loja; alter table itepeden set schema loja;"
     "alter table itedev set schema loja; alter table itedevco set schema loja; alter table itedifes set schema loja;"
     "alter table itetrode set schema loja; alter table itevenco set schema loja;"
     "alter role %1 set search_path = loja",
     "", "select count(*) = 0 from pg_tables where schemaname = 'public' and tablename in ('mercador', 'itevenco')"},
    // A table that inherits from an item table, with rows of the same products at the addresses the parent's rows of
    // other products have: each row must come back on its own product.
    {"ItensNumaTabelaHerdeira",
     "create table itevenco_arq () inherits (itevenco);"
     "insert into itevenco_arq (codmer, qua) select codmer, qua + 1 from itevenco order by codmer desc;"
     "insert into itevenco_arq (codmer, qua) select codmer, qua + 2 from only itevenco order by codmer desc",
     "", "select count(*) = 32 from only itevenco_arq", "itevenco_arq"},
    // An item table split into partitions (by its own code, so that no row changes partition as it is re-pointed:
    // before 11 the server cannot move one), without a key: the addresses of one partition repeat another's.
    {"ItensEmParticoes",
     "alter table itevenco rename to itevenco_velha;"
     "create table itevenco (cod integer, codmer integer, qua numeric(12,3)) partition by range (cod);"
     "create table itevenco_a partition of itevenco for values from (minvalue) to (9);"
     "create table itevenco_b partition of itevenco for values from (9) to (maxvalue);"
     "insert into itevenco select * from itevenco_velha order by codmer desc; drop table itevenco_velha",
     "", "select count(*) > 0 from itevenco_a", "itevenco_a"},
    // An item table created quoted with capitals: the run would take it for missing and leave its rows behind.
    {"TabelaDeItensComMaiusculas", "alter table itetrode rename to \"IteTroDe\"", "criadas com maiúsculas", ""},
};

void PrintTo(const CasoHostil& c, std::ostream* os) { *os << c.nome; }

class LojaHostil : public Cli, public ::testing::WithParamInterface<CasoHostil> {
protected:
    // Every table of the store's schema as the tool's role sees it, row by row.
    QStringList loja(const QString& esquema) const
    {
        QStringList out;
        for (const QStringList& t :
             linhas(QStringLiteral("select quote_ident(tablename) from pg_tables where schemaname = '%1' order by 1").arg(esquema))) {
            out << QStringLiteral("-- ") + t.first();
            for (const QStringList& l : linhas(QStringLiteral("select x::text from %1.%2 x order by x::text").arg(esquema, t.first())))
                out << l.first();
        }
        return out;
    }
};

TEST_P(LojaHostil, MesclaEDesfazDeVoltaOuRecusaSemMudarNada)
{
    const CasoHostil& caso = GetParam();
    const QString papel = QStringLiteral("hostil_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login superuser").arg(papel));
    executa(QString::fromUtf8(caso.preparo).replace(QStringLiteral("%1"), papel));
    const QString esquema = valor(QStringLiteral("select schemaname from pg_tables where tablename = 'itevenco'"));
    const QStringList antes = loja(esquema);
    if (*caso.foraDaPrevia) {
        const Execucao previa = roda(local() + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--previa")});
        EXPECT_EQ(previa.codigo, 0) << previa.erros.toStdString();
        EXPECT_FALSE(previa.saida.contains(QString::fromUtf8(caso.foraDaPrevia))) << previa.saida.toStdString();
    }

    const Execucao mescla = roda(local() + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--sim")});
    if (*caso.recusa) {
        EXPECT_EQ(mescla.codigo, 1) << mescla.saida.toStdString();
        EXPECT_TRUE(mescla.erros.contains(QString::fromUtf8(caso.recusa))) << mescla.erros.toStdString();
        EXPECT_EQ(valor(QStringLiteral("select count(*) from pg_namespace where nspname = 'mesclagem'")), QStringLiteral("0"));
    } else {
        ASSERT_EQ(mescla.codigo, 0) << mescla.saida.toStdString() << mescla.erros.toStdString();
        EXPECT_TRUE(mescla.saida.contains(QStringLiteral("verificação: ok"))) << mescla.saida.toStdString();
        EXPECT_NE(loja(esquema), antes);
        const Execucao desfaz = roda(
            local()
            + QStringList{QStringLiteral("--usuario"), papel, QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
        EXPECT_EQ(desfaz.codigo, 0) << desfaz.saida.toStdString() << desfaz.erros.toStdString();
    }
    const QStringList depois = loja(esquema);
    QStringList diferentes;
    for (const QString& l : depois)
        if (!antes.contains(l))
            diferentes << QStringLiteral("+ ") + l;
    for (const QString& l : antes)
        if (!depois.contains(l))
            diferentes << QStringLiteral("- ") + l;
    EXPECT_EQ(depois, antes) << diferentes.join(u'\n').toStdString();
    if (*caso.confere) {
        EXPECT_EQ(valor(QString::fromUtf8(caso.confere)), QStringLiteral("t"));
    }
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop owned by %1").arg(papel));
}

INSTANTIATE_TEST_SUITE_P(Casos, LojaHostil, ::testing::ValuesIn(casosHostis),
                         [](const auto& info) { return std::string(info.param.nome); });

// A run whose check finds rows of the tool's tables on deleted products ends with a status of its own, not 0.
TEST_F(Cli, VerificacaoQueAchaProblemaTemCodigoProprio)
{
    // The store's trigger writes a row on the old code of every row the run re-points.
    executa(QStringLiteral("create function copia_velho() returns trigger language plpgsql as"
                           " $$ begin if old.codmer <> new.codmer then insert into itevenco (codmer, qua) values (old.codmer, 0); end if;"
                           " return new; end $$;"
                           "create trigger copia_velho after update on itevenco for each row when (pg_trigger_depth() = 0)"
                           " execute procedure copia_velho()"));
    const Execucao e = roda(local() + QStringList{QStringLiteral("--sim")});
    EXPECT_EQ(e.codigo, 6) << e.saida.toStdString() << e.erros.toStdString();
    EXPECT_FALSE(e.saida.contains(QStringLiteral("verificação: ok"))) << e.saida.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("(IteVenCo): 5 linha(s) apontam para produto apagado"))) << e.saida.toStdString();
}

// A trigger that gives every product going into mercador another code: the undo would put the rows back on codes
// that do not exist. Each group is refused with the reason and stays merged, as it was.
TEST_F(Cli, DesfazerComGatilhoQueRenumeraRecusaOsGrupos)
{
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    executa(QStringLiteral("create function renumera() returns trigger language plpgsql as"
                           " $$ begin new.cod := new.cod + 9000000; return new; end $$;"
                           "create trigger renumera before insert on mercador for each row execute procedure renumera()"));
    // The groups stay merged: the same products, item rows, prices and extra barcodes. Only single products get their
    // filter back, which inserts nothing.
    const auto semFiltros = [&] {
        QStringList l = {valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador"))};
        for (const QString& t : TabelasDeItens() + QStringList{QStringLiteral("itetabpr")})
            l << valor(QStringLiteral("select string_agg(x::text, ',' order by x::text) from %1 x").arg(t));
        return l;
    };
    const QStringList mesclada = semFiltros();
    const Execucao e = roda(local() + QStringList{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")});
    EXPECT_EQ(e.codigo, 5) << e.saida.toStdString() << e.erros.toStdString();
    EXPECT_TRUE(e.saida.contains(QStringLiteral("não devolveu os produtos"))) << e.saida.toStdString();
    EXPECT_EQ(semFiltros(), mesclada);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where cod > 9000000")), QStringLiteral("0"));
}

// A database that takes no writes stops every path once, in the technician's words, never one refusal per group.
TEST_F(Cli, BancoSomenteLeituraParaUmaVezSoComOMotivo)
{
    ASSERT_EQ(roda(local() + QStringList{QStringLiteral("--sim")}).codigo, 0);
    // A pair come since, so that the run has something to do and meets the refusal.
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro, mer) values (90, 'NOVO', 1, 'novo'), (91, 'NOVO', 1, 'novo')"));
    const QStringList mesclada = dump();
    executaNoServidor(QStringLiteral("postgres"),
                      QStringLiteral("alter database %1 set default_transaction_read_only = on").arg(nomeBanco()));
    const QList<QStringList> caminhos = {{QStringLiteral("--desfazer"), QStringLiteral("1"), QStringLiteral("--sim")},
                                         {QStringLiteral("--sim")},
                                         {QStringLiteral("--simular")}};
    for (const QStringList& caminho : caminhos) {
        SCOPED_TRACE(caminho.join(u' ').toStdString());
        const Execucao e = roda(local() + caminho);
        EXPECT_EQ(e.codigo, 1) << e.saida.toStdString();
        EXPECT_EQ(e.erros.count(QStringLiteral("só aceita leitura")), 1) << e.erros.toStdString();
        EXPECT_FALSE(e.saida.contains(QStringLiteral("conflito")) && !e.saida.contains(QStringLiteral("conflito): 0")))
            << e.saida.toStdString();
        EXPECT_FALSE(e.saida.contains(QStringLiteral("verificação: ok"))) << e.saida.toStdString();
    }
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("alter database %1 reset default_transaction_read_only").arg(nomeBanco()));
    EXPECT_EQ(dump(), mesclada);
}

} // namespace
