#include "app/core/diario/Desfaz.h"
#include "app/core/mesclagem/Permissoes.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/TextosDiario.h"
#include "tests/support/MotorTeste.h"
#include "tests/support/RecusasDesfazer.h"

using mesclagem::Mescla;
using mesclagem::Previsualiza;
using mesclagem::TabelaForaDaLista;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

// Foreign keys that reach a product or a price row from the tool's own tables (mercador, mercodbar, IteTabPr, the
// item tables) or from a table a cascade reaches: what deleting the duplicates does through them is either refused
// for its group alone, or journalled and given back by the undo, and a role that could not journal it is told before
// anything changes.

namespace {

// Groups 100 (10, 11 → 12), 200 (20 → 21) and 400 (40, 41 → 42), single products 30 and 31. The keys the run
// handles itself (codmer of an item table, of mercodbar and of the price table) cascade, so that a product they
// took with them would show.
const char* const Loja = R"SQL(
insert into mercador (cod, codbar, mer) values (10, '100', 'a'), (11, '100', 'a'), (12, '100', 'a'), (20, '200', 'b'),
 (21, '200', 'b'), (30, '300', 's'), (31, '310', 't'), (40, '400', 'c'), (41, '400', 'c'), (42, '400', 'c');
insert into itepedsa (codmer, qua) values (10, 1), (11, 1), (20, 1), (30, 1), (40, 1), (41, 1);
insert into itevenco (codmer, qua) values (12, 1), (30, 2), (31, 1);
insert into mercodbar (codbar, codmer) values ('X10', 10), ('X30', 30);
insert into itetabpr (codtabpre, codmer, valven) values (1, 10, 1), (1, 11, 1.1), (1, 20, 2), (1, 30, 3), (1, 40, 4);
alter table itevenco add foreign key (codmer) references mercador (cod) on delete cascade;
alter table mercodbar add foreign key (codmer) references mercador (cod) on delete cascade;
alter table itetabpr add foreign key (codmer) references mercador (cod) on delete cascade;
)SQL";

// A product pointing at another: the single 30 at the duplicate 10, the survivor 21 at its own duplicate 20, the
// duplicate 40 at 41 of its own group, the single 31 at the survivor 42. %1 is the key's action.
const char* const Pai = "alter table mercador add column codpai integer references mercador (cod) %1;"
                        "update mercador set codpai = case cod when 30 then 10 when 21 then 20 when 40 then 41 when 31 then 42 end;";

const char* const Estoque = "create table estoque (codmer integer references mercador (cod) on delete cascade, qtd numeric);"
                            "insert into estoque values (10, 5), (11, 1), (30, 2);";
const char* const Bloqueio = "create table merbloq (codmer integer references mercador (cod), motivo text);"
                             "insert into merbloq values (20, 'x');";

struct CasoChave {
    const char* nome;
    const char* acaoPai = nullptr; // the action of mercador.codpai (see Pai); none: no such column
    const char* chaves = ""; // more keys and rows on top of the store
    const char* previa = ""; // the preview's tables outside the list, "table effect rows", ';'-joined
    // The run as a role that may do everything on the store's tables but what these statements take away (%1: the
    // role, whose name needs quoting); null: as the tables' owner.
    const char* concessoes = nullptr;
    const char* falta = ""; // a line of the refusal before anything changes; empty: the run goes
    const char* concessao = ""; // the GRANT that refusal asks for, up to the role's name
    bool diario = true;
    int duplicados = 0;
    const char* recusas = ""; // the start of each refused group's "erro:" line, ';'-joined
    const char* motivo = ""; // what each of those lines gives as the reason
    const char* ficam = ""; // products still there after the run, as "a,b,c"
    // The store's own change between the run and the undo (which the undo must not take for a conflict), and its
    // reversal before the store is compared with how it was.
    const char* depois = "";
    const char* volta = "";
};

const CasoChave casos[] = {
    // Deleting 10 or 20 would take along 30 and the survivor 21, products the run does not merge: those groups stay;
    // 40 goes with 41 as the run deletes both.
    {.nome = "ProdutoEmCascata",
     .acaoPai = "on delete cascade",
     .previa = "mercador recusa 2",
     .duplicados = 2,
     .recusas = "erro:mercador 10 (grupo não mesclado: o banco apagaria junto;erro:mercador 20 (grupo não mesclado: o banco apagaria junto",
     .motivo = "coluna codpai",
     .ficam = "10,11,12,20,21,30,31,42"},
    // The products that pointed at a duplicate get it back from the undo, one edited since by the store too.
    {.nome = "ProdutoAnulado",
     .acaoPai = "on delete set null",
     .previa = "mercador anula 2",
     .duplicados = 5,
     .ficam = "12,21,30,31,42",
     .depois = "update mercador set mer = 'editado' where cod = 30",
     .volta = "update mercador set mer = 's' where cod = 30"},
    {.nome = "ProdutoRestringe",
     .acaoPai = "on delete restrict",
     .previa = "mercador recusa 2",
     .duplicados = 2,
     .recusas = "erro:mercador 10 (grupo não mesclado: ;erro:mercador 20 (grupo não mesclado: ",
     .motivo = "mercador_codpai_fkey",
     .ficam = "10,11,20,21,30"},
    {.nome = "ProdutoNaoAge",
     .acaoPai = "",
     .previa = "mercador recusa 2",
     .duplicados = 2,
     .recusas = "erro:mercador 10 (grupo não mesclado: ;erro:mercador 20 (grupo não mesclado: ",
     .motivo = "mercador_codpai_fkey",
     .ficam = "10,11,20,21,30"},
    // Columns of the tool's own tables that the run does not re-point: a price row of 30 that names 11 is nulled, an
    // item of 31 that names 10 goes with it.
    {.nome = "OutrasColunasDasProprias",
     .chaves = "alter table itetabpr add column codbrinde integer references mercador (cod) on delete set null;"
               "alter table itepedsa add column codbrinde integer references mercador (cod) on delete cascade;"
               "update itetabpr set codbrinde = 11 where codmer = 30; insert into itepedsa (codmer, qua, codbrinde) values (31, 1, 10);",
     .previa = "itepedsa apaga 1;itetabpr anula 1",
     .duplicados = 5,
     .ficam = "12,21,30,31,42"},
    // A row that two keys reach through two duplicates goes with them once, and comes back once.
    {.nome = "DuasChavesNumaLinha",
     .chaves = "create table merkit (cod serial primary key, codmer integer references mercador (cod) on delete cascade,"
               " codcomp integer references mercador (cod) on delete cascade);"
               "insert into merkit (codmer, codcomp) values (10, 11), (30, 20), (31, 42);",
     .previa = "merkit apaga 2;merkit apaga 1",
     .duplicados = 5,
     .ficam = "12,21,30,31,42"},
    // The cascade itself runs with the rights of the table's owner; the journal reads the rows and locks the table.
    {.nome = "CascataSemLer",
     .chaves = Estoque,
     .previa = "estoque apaga 2",
     .concessoes = "revoke all on estoque from %1",
     .falta = "estoque: ler",
     .concessao = "GRANT SELECT, DELETE ON estoque TO"},
    {.nome = "CascataSemTravar",
     .chaves = Estoque,
     .previa = "estoque apaga 2",
     .concessoes = "revoke all on estoque from %1; grant select on estoque to %1",
     .falta = "estoque: travar a tabela",
     .concessao = "GRANT DELETE ON estoque TO"},
    {.nome = "CascataComOQueSePede",
     .chaves = Estoque,
     .previa = "estoque apaga 2",
     .concessoes = "revoke all on estoque from %1; grant select, delete on estoque to %1",
     .duplicados = 5,
     .ficam = "12,21,30,31,42"},
    {.nome = "CascataSemDiario",
     .chaves = Estoque,
     .previa = "estoque apaga 2",
     .concessoes = "revoke all on estoque from %1",
     .diario = false,
     .duplicados = 5,
     .ficam = "12,21,30,31,42"},
    // The run reads a restricting key's columns to know which groups it holds back.
    {.nome = "RestricaoSemLer",
     .chaves = Bloqueio,
     .previa = "merbloq recusa 1",
     .concessoes = "revoke all on merbloq from %1",
     .falta = "merbloq: ler a coluna codmer",
     .concessao = "GRANT SELECT ON merbloq TO"},
    {.nome = "RestricaoLidaSoNaChave",
     .chaves = Bloqueio,
     .previa = "merbloq recusa 1",
     .concessoes = "revoke all on merbloq from %1; grant select (codmer) on merbloq to %1",
     .duplicados = 4,
     .recusas = "erro:merbloq 20 (grupo não mesclado: ",
     .motivo = "merbloq_codmer_fkey",
     .ficam = "12,20,21,30,31,42"},
};

void PrintTo(const CasoChave& c, std::ostream* os) { *os << c.nome; }

QString Efeito(regras::TabelaLigada::Efeito e)
{
    using E = regras::TabelaLigada::Efeito;
    switch (e) {
    case E::Apaga:
        return QStringLiteral("apaga");
    case E::Anula:
        return QStringLiteral("anula");
    case E::Recusa:
        return QStringLiteral("recusa");
    case E::Nenhum:
        break;
    }
    return QStringLiteral("nenhum");
}

QStringList Lista(const char* texto) { return QString::fromUtf8(texto).split(u';', Qt::SkipEmptyParts); }

class ChavesDasProprias : public MotorTeste, public ::testing::WithParamInterface<std::tuple<CasoChave, int>> {
protected:
    void TearDown() override
    {
        if (!papel_.isEmpty()) {
            executa(QStringLiteral("drop owned by %1").arg(citado()));
            executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(citado()));
        }
        MotorTeste::TearDown();
    }
    QString citado() const { return u'"' + QString(papel_).replace(u'"', QStringLiteral("\"\"")) + u'"'; }
    // Every table of the store, its rows as text, sorted.
    QStringList loja() const
    {
        QStringList linhas;
        for (const QString& t : tabela(QStringLiteral("select tablename from pg_tables where schemaname = 'public' order by 1")))
            linhas << tabela(QStringLiteral("select '%1', t::text from %1 t order by 2").arg(t));
        return linhas;
    }
    QString papel_;
};

TEST_P(ChavesDasProprias, RecusaOGrupoOuDevolveLinhaPorLinha)
{
    const auto& [caso, tamanhoLote] = GetParam();
    executa(QString::fromUtf8(Loja));
    if (caso.acaoPai)
        executa(QString::fromUtf8(Pai).arg(QString::fromUtf8(caso.acaoPai)));
    if (*caso.chaves)
        executa(QString::fromUtf8(caso.chaves));
    auto dono = conecta();
    std::unique_ptr<dados::ConexaoPg> c;
    if (caso.concessoes) {
        papel_ = QStringLiteral("te\"c_") + nomeBanco();
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(citado()));
        executa(QStringLiteral("grant create on database %1 to %2; grant all on all tables in schema public to %2;"
                               "grant all on all sequences in schema public to %2;")
                    .arg(nomeBanco(), citado())
                + QString::fromUtf8(caso.concessoes).arg(citado()));
        c = ConectaTeste(servidor(), nomeBanco(), papel_);
    } else {
        c = conecta();
    }
    const QStringList antes = loja();

    QStringList achadas;
    for (const TabelaForaDaLista& t : Previsualiza(*dono, OpcoesMesclagem{}).foraDaLista)
        achadas << QStringLiteral("%1 %2 %3").arg(t.tabela, Efeito(t.efeito)).arg(t.linhas);
    EXPECT_EQ(achadas, Lista(caso.previa));

    OpcoesMesclagem opcoes;
    opcoes.tamanhoLote = tamanhoLote;
    opcoes.diario = caso.diario;
    Registro registro;
    if (*caso.falta) {
        try {
            Mescla(*c, opcoes, registro);
            ADD_FAILURE() << "mesclou sem as permissões";
        } catch (const mesclagem::ErroSemPermissao& e) {
            const QString texto = textos::diagnostico::Texto(e);
            EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.falta))) << texto.toStdString();
            EXPECT_TRUE(texto.contains(QString::fromUtf8(caso.concessao) + u' ' + citado() + u';')) << texto.toStdString();
        }
        EXPECT_EQ(registro.total, -1);
        EXPECT_EQ(loja(), antes);
        EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
        return;
    }

    const ResumoMesclagem resumo = Mescla(*c, opcoes, registro);
    EXPECT_EQ(resumo.duplicados, caso.duplicados);
    const QStringList linhas = Lista(caso.recusas);
    EXPECT_EQ(resumo.gruposRecusados, linhas.size());
    ASSERT_EQ(registro.erros.size(), linhas.size()) << registro.erros.join(u'\n').toStdString();
    for (qsizetype i = 0; i < linhas.size(); ++i) {
        EXPECT_TRUE(registro.erros[i].startsWith(linhas[i])) << registro.erros[i].toStdString();
        EXPECT_TRUE(registro.erros[i].contains(QString::fromUtf8(caso.motivo))) << registro.erros[i].toStdString();
    }
    const QString ficam = QString::fromUtf8(caso.ficam);
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where cod in (%1)").arg(ficam)), ficam);
    if (!caso.diario)
        return;
    EXPECT_EQ(verificacaoSemTempo(resumo.verificacao), QStringList{QStringLiteral("verificação: ok")});

    if (*caso.depois)
        executa(QString::fromUtf8(caso.depois));
    const diario::ResultadoDesfazer desfeito = diario::Desfaz(*dono, resumo.rodada, {});
    EXPECT_EQ(recusas(desfeito), QStringList{});
    EXPECT_EQ(verificacaoSemTempo(desfeito.verificacao), QStringList{QStringLiteral("verificação: ok")});
    if (*caso.volta)
        executa(QString::fromUtf8(caso.volta));
    EXPECT_EQ(loja(), antes);
}

INSTANTIATE_TEST_SUITE_P(Proprias, ChavesDasProprias, ::testing::Combine(::testing::ValuesIn(casos), ::testing::Values(1, 10000)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).nome) + (std::get<1>(info.param) == 1 ? "_GrupoAGrupo" : "");
                         });

} // namespace
