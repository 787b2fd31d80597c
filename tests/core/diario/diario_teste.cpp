#include "app/core/diario/Chaves.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/diario/Diario.h"
#include "app/core/diario/Esquema.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/diario/Verifica.h"
#include "app/core/textos/TextosDiario.h"
#include "tests/support/LojaAleatoria.h"
#include "tests/support/LojaPequena.h"
#include "tests/support/MotorTeste.h"
#include "tests/support/RecusasDesfazer.h"

#include <QRegularExpression>

#include <functional>
#include <optional>

using mesclagem::Mescla;
using regras::MesclagemInterrompida;
using regras::OpcoesMesclagem;
using regras::ResultadoVerificacao;
using regras::ResumoMesclagem;

// The journal of a run and its undo, on the real server: a merge undone gives the store back row for row, an undo
// that would overwrite what changed since refuses, and the check after a run finds rows left behind.
namespace {

using diario::Desfaz;
using diario::ResultadoDesfazer;

class Diario : public MotorTeste {
protected:
    QString estadoDe(qint64 rodada)
    {
        auto c = conecta();
        for (const diario::RodadaDiario& r : diario::ListaRodadas(*c))
            if (r.id == rodada)
                return r.estado;
        return QStringLiteral("(ausente)");
    }
    // A run as `papel`, which the journal must refuse before anything changes: the message it gives.
    QString mensagemDaRecusa(const QString& papel)
    {
        auto c = ConectaTeste(servidor(), nomeBanco(), papel);
        const QStringList antes = DespejaLoja(*c);
        Registro registro;
        QString mensagem;
        try {
            Mescla(*c, OpcoesMesclagem{}, registro);
            ADD_FAILURE() << "mesclou sem gravar o diário";
        } catch (const diario::ErroSemDiario& e) {
            mensagem = e.mensagem();
        }
        EXPECT_EQ(DespejaLoja(*c), antes);
        EXPECT_EQ(registro.total, -1);
        return mensagem;
    }
    // Each run's groups, merged groups, and of each how many are undone, counted from the journal's groups: "id|...".
    QStringList recontadas(const QString& onde)
    {
        return tabela(QStringLiteral("select r.id, (select count(*) from mesclagem.grupo g where g.rodada = r.id),"
                                     " (select count(*) from mesclagem.grupo g where g.rodada = r.id and exists"
                                     "  (select 1 from mesclagem.produto p where p.rodada = g.rodada and p.ordem = g.ordem)),"
                                     " (select count(*) from mesclagem.grupo g where g.rodada = r.id and g.desfeito is not null and exists"
                                     "  (select 1 from mesclagem.produto p where p.rodada = g.rodada and p.ordem = g.ordem)),"
                                     " (select count(*) from mesclagem.grupo g where g.rodada = r.id and g.desfeito is not null)"
                                     " from mesclagem.rodada r %1 order by r.id")
                          .arg(onde));
    }
    ResultadoDesfazer desfaz(qint64 rodada, const QString& codbar = {})
    {
        auto c = conecta();
        return Desfaz(*c, rodada, codbar);
    }
    // Every store table with the rows that involve the products `codigos` (in), or all the others (out).
    QStringList despejaParte(const QString& codigos, bool dentro)
    {
        const QString em = dentro ? QStringLiteral("in") : QStringLiteral("not in");
        QStringList sql = {QStringLiteral("select * from mercador where cod %1 (%2) order by cod").arg(em, codigos),
                           QStringLiteral("select * from mercodbar where codmer %1 (%2) order by cod").arg(em, codigos),
                           QStringLiteral("select * from itetabpr where codmer %1 (%2) order by 1, 2, 3").arg(em, codigos)};
        for (const QString& t : TabelasDeItens())
            sql << QStringLiteral("select '%1', * from %1 where codmer %2 (%3) order by cod").arg(t, em, codigos);
        QStringList out;
        for (const QString& s : sql)
            out << tabela(s);
        return ordenadas(out);
    }
};

// Random stores with what a real one may hold beyond the tool's knowledge: a column of mercador the tool does not
// know, an item table without primary key (its rows journalled whole), equal rows in it.
struct Forma {
    const char* nome;
    quint32 semente;
    bool cores = false;
    bool tamanhos = false;
    int lote = 3;
    bool semChave = false; // itedev and mercodbar lose their primary keys
};

const Forma formas[] = {
    {"CoresETamanhos", 31},
    {"SemCores", 32, true, false, 4},
    {"SemNada", 33, true, true, 1},
    {"LoteGrande", 34, false, false, 100000},
    {"TabelasSemChave", 35, false, false, 5, true},
    {"TabelasSemChaveSemNada", 36, true, true, 2, true},
};

void PrintTo(const Forma& f, std::ostream* os) { *os << f.nome; }

class IdaEVolta : public Diario, public ::testing::WithParamInterface<Forma> {
protected:
    void SetUp() override
    {
        Diario::SetUp();
        const Forma& f = GetParam();
        executa(geraLoja(f.semente));
        executa(QStringLiteral("alter table mercador add column desconhecida jsonb;"
                               "update mercador set desconhecida = jsonb_build_object('k', cod, 'n', array[cod, 1]) where cod % 3 = 0"));
        if (f.semChave) {
            executa(QStringLiteral("alter table itedev drop constraint itedev_pkey; alter table mercodbar drop constraint mercodbar_pkey;"
                                   // Equal rows: only their number tells them apart.
                                   "update itedev set cod = 7, qua = 1 where cod % 4 = 0"));
        }
    }
    OpcoesMesclagem opcoes() const
    {
        OpcoesMesclagem o;
        o.tirarCores = GetParam().cores;
        o.tirarTamanhos = GetParam().tamanhos;
        o.tamanhoLote = GetParam().lote;
        return o;
    }
};

TEST_P(IdaEVolta, DesfazerAExecucaoTodaDevolveALojaLinhaALinha)
{
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    Registro registro;
    const ResumoMesclagem resumo = Mescla(*c, opcoes(), registro);
    ASSERT_GT(resumo.duplicados, 0);
    ASSERT_GT(resumo.rodada, 0);
    EXPECT_TRUE(resumo.verificacao.feita);
    EXPECT_EQ(textos::LinhasVerificacao(resumo.verificacao), QStringList());
    EXPECT_NE(ordenadas(DespejaLoja(*c)), antes);
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoAplicada);

    const ResultadoDesfazer r = desfaz(resumo.rodada);
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
    const QStringList depois = ordenadas(DespejaLoja(*c));
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoDesfeita);

    // Undone once: a second undo finds nothing left to do and changes nothing.
    const ResultadoDesfazer outra = desfaz(resumo.rodada);
    EXPECT_EQ(outra.desfeitos, 0);
    EXPECT_EQ(outra.jaDesfeitos, r.desfeitos);
    EXPECT_EQ(ordenadas(DespejaLoja(*c)), antes);
}

TEST_P(IdaEVolta, DesfazerUmGrupoDevolveSoEleEOsOutrosFicamMesclados)
{
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));
    // A barcode from the middle of the store that has duplicates whatever the boxes say, and its products.
    const QString codbar
        = valor(QStringLiteral("select codbar from mercador where codbar <> '' group by codbar, codpad, codtam"
                               " having count(*) > 1 order by codbar offset (select count(distinct codbar) / 3 from mercador)"
                               " limit 1"));
    ASSERT_FALSE(codbar.isNull());
    const QString codigos = valor(QStringLiteral("select string_agg(cod::text, ',') from mercador where codbar = '%1'").arg(codbar));
    const QStringList antesDentro = despejaParte(codigos, true);

    Registro registro;
    const ResumoMesclagem resumo = Mescla(*c, opcoes(), registro);
    ASSERT_GT(resumo.rodada, 0);
    const QStringList mescladoFora = despejaParte(codigos, false);
    ASSERT_NE(despejaParte(codigos, true), antesDentro);

    const ResultadoDesfazer r = desfaz(resumo.rodada, codbar);
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_GE(r.desfeitos, 1);
    EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
    const QStringList dentro = despejaParte(codigos, true);
    const QStringList fora = despejaParte(codigos, false);
    EXPECT_TRUE(dentro == antesDentro) << DiferencasDeLinhas(antesDentro, dentro);
    EXPECT_TRUE(fora == mescladoFora) << DiferencasDeLinhas(mescladoFora, fora);
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoDesfeitaEmParte);

    // Then the rest: the whole store is back, row for row.
    const ResultadoDesfazer resto = desfaz(resumo.rodada);
    EXPECT_EQ(recusas(resto), QStringList());
    EXPECT_EQ(resto.jaDesfeitos, r.desfeitos);
    const QStringList depois = ordenadas(DespejaLoja(*c));
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoDesfeita);
}

// Rewrites the journal in its first shape (a row per re-pointed row, the survivor's former values and the deleted rows as
// jsonb), for tables keyed by cod or without key.
const QString DiarioDoFormatoAnterior = QStringLiteral(
    "alter table mesclagem.repontado rename to atual; drop index mesclagem.repontado_grupo;"
    "create table mesclagem.repontado (rodada integer not null, ordem bigint not null, tabela text not null, chave jsonb not null,"
    " codmer bigint not null);"
    "create index repontado_grupo on mesclagem.repontado using brin (rodada, tabela, ordem) with (pages_per_range = 16);"
    "insert into mesclagem.repontado select a.rodada, a.ordem, a.tabela,"
    " case when jsonb_typeof(a.chaves) = 'array' then k.e else jsonb_build_object('cod', k.e) end, k.codmer from mesclagem.atual a"
    " cross join lateral rows from (jsonb_array_elements(case when jsonb_typeof(a.chaves) = 'array' then a.chaves else a.chaves->'cod' "
    "end),"
    " unnest(a.codmers)) k(e, codmer);"
    "drop table mesclagem.atual;"
    "alter table mesclagem.grupo add column antes jsonb;"
    "update mesclagem.grupo set antes = jsonb_build_object('codpad', antes_codpad, 'codtam', antes_codtam, 'filtro', "
    "antes_filtro::numeric);"
    "alter table mesclagem.grupo alter column antes set not null, drop column antes_codpad, drop column antes_codtam, drop column "
    "antes_filtro;"
    "alter table mesclagem.produto alter column linha type jsonb using linha::jsonb;"
    "alter table mesclagem.preco alter column linha type jsonb using linha::jsonb;"
    "update mesclagem.versao set versao = 1");

// Rewrites the journal as the fourth shape kept it, the re-pointed rows of a table without key whole, as jsonb, as
// they were after the run: taken from the copy of the table made before it (schema copia).
QString DiarioDaVersao4(const QStringList& semChave)
{
    QString sql;
    for (const QString& t : semChave)
        sql += QStringLiteral("update mesclagem.repontado j set chaves = x.chaves, codmers = x.codmers from (select j2.ctid as linha,"
                              " jsonb_agg(to_jsonb(s) || jsonb_build_object('codmer', g.sobrevivente) order by s.codmer, s.ctid) as chaves,"
                              " array_agg(s.codmer order by s.codmer, s.ctid) as codmers from mesclagem.repontado j2"
                              " join mesclagem.grupo g using (rodada, ordem) join copia.%1 s on s.codmer = any(j2.codmers)"
                              " where lower(j2.tabela) = '%1' group by j2.ctid) x where j.ctid = x.linha;")
                   .arg(t);
    return sql
        + QStringLiteral("alter table mesclagem.repontado drop column hashes, drop column hashes_curtos, drop column linhas,"
                         " alter column chaves set not null; drop table mesclagem.colunas; update mesclagem.versao set versao = 4");
}

// Rewrites the journal as the sixth shape kept it, the rows of a table without key hashed by the md5 of their text: taken
// from the rows at the addresses the run left them at.
QString DiarioDaVersao6(dados::ConexaoPg& c, const QStringList& semChave)
{
    QString sql;
    for (const QString& t : semChave) {
        diario::ColunasLinha colunas = diario::ColunasDaLinha(c, t);
        colunas.curto = false;
        sql += QStringLiteral("update mesclagem.repontado j set hashes = (select array_agg(%2 order by e.n) from"
                              " unnest(j.linhas) with ordinality e(l, n) join %1 t on t.ctid = e.l), hashes_curtos = null"
                              " where lower(j.tabela) = '%1' and j.hashes_curtos is not null;")
                   .arg(t, diario::Assinatura(colunas, QStringLiteral("t")));
    }
    return sql
        + QStringLiteral("alter table mesclagem.repontado drop column hashes_curtos; alter table mesclagem.colunas drop column curtos;"
                         "update mesclagem.versao set versao = 6");
}

// A journal written in an older shape (the sixth: rows without key hashed by md5; the fifth: besides, without the rows'
// addresses; the fourth: rows without key whole and no addresses; the first: besides, a row per re-pointed row, the
// survivor's former values as one jsonb) is converted when the journal is next opened, and its run still undoes to the
// store it came from.
TEST_P(IdaEVolta, UmDiarioDoFormatoAnteriorEConvertidoEDesfeito)
{
    const QStringList semChave = GetParam().semChave ? QStringList{QStringLiteral("itedev"), QStringLiteral("mercodbar")} : QStringList{};
    for (const int formato : {7, 6, 5, 4, 1}) {
        SCOPED_TRACE(QStringLiteral("formato %1").arg(formato).toStdString());
        executa(QStringLiteral("drop schema if exists mesclagem cascade; drop schema if exists copia cascade; create schema copia"));
        for (const QString& t : semChave)
            executa(QStringLiteral("create table copia.%1 as select * from %1").arg(t));
        auto c = conecta();
        const QStringList antes = ordenadas(DespejaLoja(*c));
        Registro registro;
        const ResumoMesclagem resumo = Mescla(*c, opcoes(), registro);
        ASSERT_GT(resumo.duplicados, 0);
        const QString repontadas = valor(QStringLiteral("select sum(cardinality(codmers)) from mesclagem.repontado"));
        // Before 8 a run kept neither the option for alike descriptions nor the one for equivalent barcodes.
        executa(QStringLiteral("alter table mesclagem.rodada drop column so_parecidos, drop column codigos_equivalentes;"
                               " update mesclagem.versao set versao = 7"));
        if (formato >= 5 && formato <= 6)
            executa(DiarioDaVersao6(*c, semChave));
        if (formato == 5)
            executa(QStringLiteral("alter table mesclagem.repontado drop column linhas; update mesclagem.versao set versao = 5"));
        else if (formato < 5)
            executa(DiarioDaVersao4(semChave));
        if (formato == 1) {
            executa(DiarioDoFormatoAnterior);
            ASSERT_EQ(valor(QStringLiteral("select count(*) from mesclagem.repontado")), repontadas);
        }

        EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoAplicada);
        EXPECT_EQ(valor(QStringLiteral("select versao from mesclagem.versao")), QStringLiteral("8"));
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mesclagem.rodada where not so_parecidos and not codigos_equivalentes")),
                  QStringLiteral("1"));
        EXPECT_EQ(valor(QStringLiteral("select sum(cardinality(codmers)) from mesclagem.repontado")), repontadas);
        EXPECT_EQ(valor(QStringLiteral("select to_regclass('mesclagem.repontado_1') is null")), QStringLiteral("t"));
        // Every whole row is a hash now, by md5 as an older tool took it (the seventh shape already hashed them short).
        if (formato <= 6) {
            EXPECT_EQ(valor(QStringLiteral("select count(*) from mesclagem.repontado where chaves is null <> (hashes is not null)"
                                           " or hashes_curtos is not null")),
                      QStringLiteral("0"));
            if (!semChave.isEmpty()) {
                EXPECT_EQ(valor(QStringLiteral("select bool_or(curtos) from mesclagem.colunas")), QStringLiteral("f"));
            }
        }

        const ResultadoDesfazer r = desfaz(resumo.rodada);
        EXPECT_EQ(recusas(r), QStringList());
        EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
        const QStringList depois = ordenadas(DespejaLoja(*c));
        EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    }
}

INSTANTIATE_TEST_SUITE_P(Formas, IdaEVolta, ::testing::ValuesIn(formas), [](const auto& info) { return std::string(info.param.nome); });

struct Conflito {
    const char* nome;
    const char* depois; // what happens to the store (or its journal) after the merge
    const char* motivo; // part of the reason reported; empty: the undo goes through
    bool tirarCores = false; // the run disregards colour, so it writes the survivor's
    bool outraRodada = false; // a second run merges after `depois`
    const char* fica = ""; // a query that answers t after an undo that went through
    const char* antes = ""; // what the store is like before the merge
};

// itevenco without key: its rows are journalled by the hash of their text.
#define SEM_CHAVE "alter table itevenco drop constraint itevenco_pkey;"

const Conflito conflitos[] = {
    {"CodigoReusado", "insert into mercador (cod, codbar) values (11, 'OUTRO')", "o código 11 de um produto apagado voltou a ser usado"},
    {"SobreviventeApagado", "delete from mercador where cod = 12", "o produto que ficou (código 12) foi apagado"},
    {"SobreviventeMudouDeCodigo", "update mercador set codbar = 'A2' where cod = 12",
     "mudou de código de barras depois da mesclagem (agora \"A2\")"},
    {"ItemEditado", "update itepedsa set codmer = 20 where cod = 2", "1 de 2 linha(s) de itens de pedidos de saída (ItePedSa)"},
    {"ItemApagado", "delete from itevenco where cod = 1", "1 de 2 linha(s) de itens de vendas (cupons) (IteVenCo)"},
    {"CodigoExtraAntigoApagado", "delete from mercodbar where codbar = 'EXTRA10'",
     "1 de 1 linha(s) de códigos de barras extras já existentes (MerCodBar)"},
    // A sale of the survivor after the run stays with it; the undo goes through.
    {"VendaNovaDoSobrevivente", "insert into itevenco (cod, codmer, qua) values (9, 12, 7)", "", false, false,
     "select codmer = 12 from itevenco where cod = 9"},
    // What the run wrote on the survivor and the store wrote again is the store's; what the run did not write stays too.
    {"CorMudouDepois", "update mercador set codpad = 'VM' where cod = 12",
     "o produto que ficou (código 12) mudou de cor depois da mesclagem", true},
    {"FiltroMudouDepois", "update mercador set filtro = 7 where cod = 12",
     "o produto que ficou (código 12) mudou de filtro depois da mesclagem"},
    {"CorQueARodadaNaoEscreveu", "update mercador set codpad = 'VM' where cod = 12", "", false, false,
     "select codpad = 'VM' and filtro = 1 from mercador where cod = 12"},
    {"CodigoExtraEditado", "update mercodbar set codbar = 'NOVO' where codbar = '000011'", "foi alterado depois (agora \"NOVO\")"},
    // A later run merged a new product into the same survivor: it is undone first.
    {"RodadaPosterior", "insert into mercador (cod, codbar, codpad, codtam, filtro) values (5, 'A', 'AZ', 'P', 1)",
     "desfaça antes a execução 2", false, true},
    // The journal is data: a table outside the tool's list, or a statement, is named and never run.
    {"TabelaForaDaLista",
     "insert into mesclagem.repontado select rodada, ordem, 'itetabpr', chaves, codmers from mesclagem.repontado"
     " where tabela = 'ItePedSa' and ordem = 1",
     "o diário cita a tabela \"itetabpr\""},
    {"ComandoNoDiario", "insert into mesclagem.repontado values (1, 1, 'itepedsa set qua = 0 --', '{\"cod\": [1, 2]}', '{10, 11}')",
     "o diário cita a tabela \"itepedsa set qua = 0 --\""},
    {"ComandoNoDiarioDeCascata",
     "insert into mesclagem.cascata (rodada, ordem, tabela, colunas, linha) values (1, 1, 'mercador; delete from itevenco --', null, '{}')",
     "o diário guarda linhas da tabela \"mercador; delete from itevenco --\""},
    // A table without key: a row gone is missed as in a keyed one; a column added since is left out of the rows' hash;
    // one dropped or retyped since leaves them unrecognisable, with the column named; three equal rows on the
    // survivor, two of them re-pointed, give back two.
    {"ItemSemChaveApagado", "delete from itevenco where cod = 1", "1 de 2 linha(s) de itens de vendas (cupons) (IteVenCo)", false, false,
     "", SEM_CHAVE},
    {"ColunaNovaEmTabelaSemChave", "alter table itevenco add column obs text default 'x'", "", false, false,
     "select bool_and(obs = 'x') from itevenco", SEM_CHAVE},
    {"ColunaApagadaEmTabelaSemChave", "alter table itevenco drop column qua",
     "a coluna \"qua\" de itens de vendas (cupons) (IteVenCo) foi apagada ou mudou de tipo", false, false, "", SEM_CHAVE},
    {"ColunaComOutroTipoEmTabelaSemChave", "alter table itevenco alter column qua type text",
     "a coluna \"qua\" de itens de vendas (cupons) (IteVenCo) foi apagada ou mudou de tipo", false, false, "", SEM_CHAVE},
    {"LinhasIguaisSemChave", "", "", false, false,
     "select string_agg(codmer::text, ',' order by codmer) = '10,11,12' from itevenco where cod = 9",
     SEM_CHAVE "insert into itevenco (cod, codmer, qua) values (9, 10, 1), (9, 11, 1), (9, 12, 1)"},
    // A price row that no longer fits the table cannot go back: the server's reason.
    {"PrecoQueNaoCabeMais", "alter table itetabpr add constraint caro check (valven > 3)", "o banco recusou"},
};

void PrintTo(const Conflito& c, std::ostream* os) { *os << c.nome; }

class Conflitos : public Diario, public ::testing::WithParamInterface<Conflito> {};

TEST_P(Conflitos, RecusaComOMotivoSemMudarNadaOuDesfazQuandoNaoHaConflito)
{
    const Conflito& caso = GetParam();
    executa(QString::fromUtf8(LojaPequena));
    if (*caso.antes)
        executa(QString::fromUtf8(caso.antes));
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = caso.tirarCores;
    Registro registro;
    const ResumoMesclagem resumo = mescla(opcoes, registro);
    ASSERT_EQ(resumo.duplicados, 3);
    if (*caso.depois)
        executa(QString::fromUtf8(caso.depois));
    if (caso.outraRodada) {
        Registro outro;
        ASSERT_EQ(mescla(opcoes, outro).duplicados, 1);
    }
    auto c = conecta();
    const QStringList antes = ordenadas(DespejaLoja(*c));

    const ResultadoDesfazer r = desfaz(resumo.rodada, QStringLiteral("A"));

    if (*caso.motivo == 0) {
        EXPECT_EQ(recusas(r), QStringList());
        EXPECT_EQ(r.desfeitos, 1);
        EXPECT_EQ(valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where codbar = 'A'")),
                  QStringLiteral("10,11,12"));
        EXPECT_EQ(tabela(QStringLiteral("select cod, codmer from itevenco where cod <> 9 order by cod")),
                  (QStringList{QStringLiteral("1|10"), QStringLiteral("2|11"), QStringLiteral("3|21")}));
        if (*caso.fica) {
            EXPECT_EQ(valor(QString::fromUtf8(caso.fica)), QStringLiteral("t"));
        }
        return;
    }
    const QStringList recusados = recusas(r);
    ASSERT_EQ(recusados.size(), 1) << recusados.join(u'\n').toStdString();
    EXPECT_TRUE(recusados.first().startsWith(QStringLiteral("A (grupo 1): "))) << recusados.first().toStdString();
    EXPECT_TRUE(recusados.first().contains(QString::fromUtf8(caso.motivo))) << recusados.first().toStdString();
    EXPECT_EQ(r.desfeitos, 0);
    EXPECT_EQ(ordenadas(DespejaLoja(*c)), antes);
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoAplicada);
    // The other group of the run is undone as usual.
    const ResultadoDesfazer b = desfaz(resumo.rodada, QStringLiteral("B"));
    EXPECT_EQ(b.desfeitos, 1);
    EXPECT_EQ(recusas(b), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Casos, Conflitos, ::testing::ValuesIn(conflitos), [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Diario, UmaRodadaOuUmCodigoQueODiarioNaoTemESimErroSemMudarNada)
{
    executa(QString::fromUtf8(LojaPequena));
    {
        auto c = conecta();
        EXPECT_THROW(Desfaz(*c, 1, {}), dados::ErroBanco); // no journal at all yet
    }
    Registro registro;
    const ResumoMesclagem resumo = mescla(OpcoesMesclagem{}, registro);
    auto c = conecta();
    const QStringList antes = DespejaLoja(*c);
    EXPECT_THROW(Desfaz(*c, resumo.rodada + 1, {}), dados::ErroBanco);
    EXPECT_THROW(Desfaz(*c, resumo.rodada, QStringLiteral("NAO_HA")), dados::ErroBanco);
    EXPECT_EQ(DespejaLoja(*c), antes);
}

// A role that may write the journal but not change its tables is told who can convert an older journal; nothing
// changes until the owner opens it.
TEST_F(Diario, UmDiarioAntigoSoEConvertidoPorQuemPode)
{
    executa(QString::fromUtf8(LojaPequena));
    Registro registro;
    const ResumoMesclagem resumo = mescla(OpcoesMesclagem{}, registro);
    ASSERT_GT(resumo.rodada, 0);
    executa(DiarioDoFormatoAnterior);
    const QString papel = QStringLiteral("sem_dono_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel));
    executa(QStringLiteral("grant usage on schema mesclagem to %1; grant select, insert, update on all tables in schema mesclagem to %1;"
                           "grant usage on all sequences in schema mesclagem to %1; grant all on all tables in schema public to %1")
                .arg(papel));
    {
        auto c = ConectaTeste(servidor(), nomeBanco(), papel);
        try {
            diario::ListaRodadas(*c);
            ADD_FAILURE() << "leu um diário antigo sem convertê-lo";
        } catch (const diario::ErroSemDiario& e) {
            EXPECT_TRUE(e.mensagem().contains(QStringLiteral("versão anterior"))) << e.what();
            EXPECT_TRUE(e.mensagem().contains(papel)) << e.what();
        }
    }
    EXPECT_EQ(valor(QStringLiteral("select versao from mesclagem.versao")), QStringLiteral("1"));
    EXPECT_EQ(estadoDe(resumo.rodada), diario::EstadoAplicada);
    EXPECT_EQ(valor(QStringLiteral("select versao from mesclagem.versao")), QStringLiteral("8"));
    executa(QStringLiteral("drop owned by %1").arg(papel));
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}

// How a store may key its item tables, each read by the check its own way; the findings must not depend on it.
struct FormaDaChave {
    const char* nome;
    const char* preparo; // run on the store before the merge
    bool chave = true; // the tables keep a key: journal rows repeated must not read as rows gone
};

const FormaDaChave formasDaChave[] = {
    {"Inteira", ""},
    {"Numerica", "alter table itepedsa alter column cod type numeric(10,0); alter table itevenco alter column cod type numeric(10,0)"},
    {"Composta",
     "alter table itepedsa drop constraint itepedsa_pkey, add primary key (cod, qua);"
     "alter table itevenco drop constraint itevenco_pkey, add primary key (qua, cod)"},
    {"SemChave", "alter table itepedsa drop constraint itepedsa_pkey; alter table itevenco drop constraint itevenco_pkey", false},
    // A unique index on columns that may not be null keys the table as a primary key does.
    {"IndiceUnico",
     "alter table itepedsa drop constraint itepedsa_pkey; create unique index on itepedsa (cod);"
     "alter table itevenco drop constraint itevenco_pkey; create unique index on itevenco (qua, cod) where cod > 0;"
     "create unique index on itevenco (cod)"},
    {"CodmerDeOutroTipo",
     "alter table itepedsa alter column codmer type bigint; alter table itedifes alter column codmer type bigint;"
     "alter table itetabpr alter column codmer type bigint"},
};

void PrintTo(const FormaDaChave& f, std::ostream* os) { *os << f.nome; }

class Verificacao : public Diario, public ::testing::WithParamInterface<FormaDaChave> {};

// The check after a run reads the journal: a row pointing at a deleted product, or a re-pointed row gone, is found
// and named by table.
TEST_P(Verificacao, AchaLinhasOrfasEItensSumidos)
{
    executa(QString::fromUtf8(LojaPequena));
    if (*GetParam().preparo)
        executa(QString::fromUtf8(GetParam().preparo));
    Registro registro;
    const ResumoMesclagem resumo = mescla(OpcoesMesclagem{}, registro);
    ASSERT_TRUE(resumo.verificacao.feita);
    EXPECT_EQ(textos::LinhasVerificacao(resumo.verificacao), QStringList());
    executa(QStringLiteral("insert into itedifes (codmer, qua) values (11, 1), (10, 2);"
                           "insert into itetabpr (codtabpre, codmer, valven) values (2, 20, 1);"
                           "delete from itepedsa where cod = 1"));
    // A row re-pointed twice in one run (a sale moved it back onto a later group's duplicate) is journalled twice.
    if (GetParam().chave)
        executa(QStringLiteral("insert into mesclagem.repontado select * from mesclagem.repontado where tabela = 'IteVenCo'"));
    // Rows written again as they were are no longer where the run left them, and are still all there; a run of a
    // journal that kept no addresses is counted all the same.
    else
        executa(QStringLiteral("update itevenco set qua = qua; update mesclagem.repontado set linhas = null where tabela = 'ItePedSa'"));
    auto c = conecta();
    const ResultadoVerificacao v = diario::Verifica(*c, resumo.rodada);
    EXPECT_TRUE(v.feita);
    EXPECT_EQ(textos::LinhasVerificacao(v),
              (QStringList{
                  QStringLiteral("itens de pedidos de saída (ItePedSa): 1 linha(s) passadas para o produto que ficou não existem mais"),
                  QStringLiteral("itens de diferenças de estoque (IteDifEs): 2 linha(s) apontam para produto apagado pela mesclagem"),
                  QStringLiteral("preços (IteTabPr): 1 linha(s) apontam para produto apagado pela mesclagem"),
              }));
    QStringList linhas = verificacaoSemTempo(v);
    EXPECT_EQ(linhas.takeFirst(), QStringLiteral("verificação: encontrou problemas (confira estas tabelas):"));
    EXPECT_EQ(linhas.size(), 3);
    EXPECT_EQ(textos::TextoVerificacao(ResultadoVerificacao{true, {}, {}}), QStringList{QStringLiteral("verificação: ok")});
    // The check's time, in seconds with one decimal.
    EXPECT_EQ(textos::TextoVerificacao(ResultadoVerificacao{true, {}, {}, 1234}), QStringList{QStringLiteral("verificação: ok (1,2 s)")});
    EXPECT_EQ(textos::TextoVerificacao(ResultadoVerificacao{true, {}, v.achados, 61049}).first(),
              QStringLiteral("verificação: encontrou problemas (61,0 s) (confira estas tabelas):"));
    EXPECT_EQ(textos::TextoVerificacao(ResultadoVerificacao{false, QStringLiteral("cancelada"), {}}),
              QStringList{QStringLiteral("verificação: não foi feita (cancelada); confira com --diario")});
}

INSTANTIATE_TEST_SUITE_P(Chaves, Verificacao, ::testing::ValuesIn(formasDaChave),
                         [](const auto& info) { return std::string(info.param.nome); });

// A column of a table without key whose text follows the session's time zone, by each way a type reaches timestamptz;
// `valor` is its value as an expression over the row's cod.
struct DataHora {
    const char* nome;
    const char* tipo;
    const char* valor;
    int desde = 100000; // server_version_num: arrays of domains came with PostgreSQL 11
};

#define MESCLAR_INSTANTE "timestamptz '2024-03-10 12:34:56.789+00' + cod * interval '7 hours 13 minutes'"
const DataHora datasHoras[] = {
    {"TimestampTz", "timestamptz", MESCLAR_INSTANTE},
    {"ComPrecisao", "timestamptz(2)", MESCLAR_INSTANTE},
    {"Dominio", "momento", MESCLAR_INSTANTE},
    {"DominioDeDominio", "momento_da_loja", MESCLAR_INSTANTE},
    // Null, empty and with a null element apart: equal rows but for that would be told apart all the same.
    {"Vetor", "timestamptz[]",
     "case cod % 3 when 0 then null when 1 then '{}' else array[" MESCLAR_INSTANTE ", null, " MESCLAR_INSTANTE " + interval '1 day'] end"},
    {"VetorDeDominio", "momento[]", "array[(" MESCLAR_INSTANTE ")::momento]", 110000},
    {"DominioDeVetor", "momentos", "array[" MESCLAR_INSTANTE ", " MESCLAR_INSTANTE " - interval '1 year']"},
};
#undef MESCLAR_INSTANTE

void PrintTo(const DataHora& d, std::ostream* os) { *os << d.nome; }

class DataHoraSemChave : public Diario, public ::testing::WithParamInterface<DataHora> {
protected:
    void SetUp() override
    {
        Diario::SetUp();
        if (valor(QStringLiteral("select current_setting('server_version_num')::int")).toInt() < GetParam().desde)
            GTEST_SKIP() << "servidor sem " << GetParam().tipo;
        executa(QString::fromUtf8(LojaPequena));
        executa(QStringLiteral("create domain momento as timestamptz; create domain momento_da_loja as momento;"
                               "create domain momentos as timestamptz[]; alter table itepedsa drop constraint itepedsa_pkey;"
                               "alter table itepedsa add column quando %1; update itepedsa set quando = %2")
                    .arg(QString::fromUtf8(GetParam().tipo), QString::fromUtf8(GetParam().valor)));
    }
    void TearDown() override
    {
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("alter database %1 reset timezone").arg(nomeBanco()));
        Diario::TearDown();
    }
    // The time zone of the connections opened from now on, as a technician's machine or role would set it.
    void fuso(const QString& fuso) const
    {
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("alter database %1 set timezone = '%2'").arg(nomeBanco(), fuso));
    }
    // The store as text that does not depend on the session's time zone.
    QStringList loja() const
    {
        auto c = conecta();
        c->executa(QStringLiteral("set timezone = 'UTC'"));
        return ordenadas(DespejaLoja(*c));
    }
};

// The rows of such a table are found again by the undo and the check after the time zone changed since the run.
TEST_P(DataHoraSemChave, DesfazEVerificaDepoisQueOFusoMuda)
{
    fuso(QStringLiteral("America/Sao_Paulo"));
    const QStringList antes = loja();
    Registro registro;
    const ResumoMesclagem resumo = mescla(OpcoesMesclagem{}, registro);
    ASSERT_GT(resumo.rodada, 0);
    // The rows of the table were journalled by hash.
    ASSERT_EQ(valor(QStringLiteral("select bool_and(coalesce(hashes_curtos::text, hashes::text) is not null) from mesclagem.repontado "
                                   "where lower(tabela) = 'itepedsa'")),
              QStringLiteral("t"));

    fuso(QStringLiteral("Asia/Tokyo"));
    auto c = conecta();
    EXPECT_EQ(textos::LinhasVerificacao(diario::Verifica(*c, resumo.rodada)), QStringList());
    // Rewritten, the table keeps none of the addresses the run left its rows at: the undo finds them by hash.
    executa(QStringLiteral("vacuum full itepedsa"));
    const ResultadoDesfazer r = desfaz(resumo.rodada);
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
    const QStringList depois = loja();
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
}

INSTANTIATE_TEST_SUITE_P(Tipos, DataHoraSemChave, ::testing::ValuesIn(datasHoras),
                         [](const auto& info) { return std::string(info.param.nome); });

// A run journalled before domains were followed hashed a domain's column as its text in the run's time zone, and only
// a column typed timestamptz itself in UTC: its rows are hashed again as it hashed them, and found by hash (the table
// rewritten since) where the time zone is still the run's.
TEST_F(Diario, UmaExecucaoDeAntesDosDominiosSeDesfazComoFoiGravada)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("create domain momento as timestamptz; alter table itepedsa drop constraint itepedsa_pkey;"
                           "alter table itepedsa add column quando momento, add column registrado timestamptz;"
                           "update itepedsa set quando = timestamptz '2024-03-10 12:34:56+00' + cod * interval '5 hours',"
                           " registrado = timestamptz '2020-01-01 00:00:00+00' + cod * interval '1 day'"));
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("alter database %1 set timezone = 'America/Sao_Paulo'").arg(nomeBanco()));
    const auto loja = [this] {
        auto c = conecta();
        c->executa(QStringLiteral("set timezone = 'UTC'"));
        return ordenadas(DespejaLoja(*c));
    };
    const QStringList antes = loja();
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    ASSERT_GT(rodada, 0);
    // The journal as such a run left it: the types as format_type names them, the hashes over the old text, taken from
    // the rows at the addresses the run left them at.
    {
        auto c = conecta();
        diario::FixaTextoDasLinhas(*c);
        const QString colunas = c->executa(QStringLiteral("select string_agg(case when format_type(atttypid, atttypmod) ="
                                                          " 'timestamp with time zone' then '(t.' || quote_ident(attname) ||"
                                                          " ' at time zone ''UTC'')' else 't.' || quote_ident(attname) end, ', '"
                                                          " order by attnum) from pg_attribute where attrelid = 'itepedsa'::regclass"
                                                          " and attnum > 0 and not attisdropped and attname <> 'codmer'"))
                                    .texto(0, 0);
        // A server without the 8-byte hash has the run journal md5.
        const bool curtos = valor(QStringLiteral("select curtos from mesclagem.colunas where lower(tabela) = 'itepedsa'")) == u"t";
        c->executaScript(
            QStringLiteral("update mesclagem.colunas set tipos = (select array_agg(format_type(atttypid, atttypmod) order by"
                           " attnum) from pg_attribute where attrelid = 'itepedsa'::regclass and attnum > 0 and not attisdropped"
                           " and attname <> 'codmer') where lower(tabela) = 'itepedsa';"
                           "update mesclagem.repontado j set %1 = (select array_agg(%2 order by e.n) from unnest(j.linhas)"
                           " with ordinality e(l, n) join itepedsa t on t.ctid = e.l) where lower(j.tabela) = 'itepedsa'")
                .arg(curtos ? QStringLiteral("hashes_curtos") : QStringLiteral("hashes"),
                     (curtos ? QStringLiteral("hashtextextended(row(%1)::text, 0)") : QStringLiteral("md5(row(%1)::text)::uuid"))
                         .arg(colunas)));
    }
    executa(QStringLiteral("vacuum full itepedsa"));
    const ResultadoDesfazer r = desfaz(rodada);
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
    const QStringList depois = loja();
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("alter database %1 reset timezone").arg(nomeBanco()));
}

// A role that may not create the journal is told which privilege is missing before anything changes; it merges
// only when it says it goes without a journal.
TEST_F(Diario, SemPrivilegioParaODiarioNadaMudaEMesclaSoSemDiario)
{
    executa(QString::fromUtf8(LojaPequena));
    const QString papel = QStringLiteral("sem_diario_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel));
    executa(QStringLiteral("revoke create on database %1 from public; grant all on all tables in schema public to %2;"
                           "grant all on all sequences in schema public to %2")
                .arg(nomeBanco(), papel));
    const QString mensagem = mensagemDaRecusa(papel);
    EXPECT_TRUE(mensagem.contains(QStringLiteral("GRANT CREATE ON DATABASE \"%1\" TO \"%2\"").arg(nomeBanco(), papel)))
        << mensagem.toStdString();
    // Neither front's words: the command line adds --sem-diario, the window asks.
    EXPECT_FALSE(mensagem.contains(QStringLiteral("--sem-diario"))) << mensagem.toStdString();
    {
        auto c = ConectaTeste(servidor(), nomeBanco(), papel);
        Registro registro;
        OpcoesMesclagem semDiario;
        semDiario.diario = false;
        const ResumoMesclagem resumo = Mescla(*c, semDiario, registro);
        EXPECT_EQ(resumo.duplicados, 3);
        EXPECT_EQ(resumo.rodada, 0);
    }
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
    executa(QStringLiteral("drop owned by %1").arg(papel));
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}

// A role the journal's own checks let through, whose run row the server still refuses (here a row-level policy), is
// told so naming the database, and nothing changes.
TEST_F(Diario, RodadaRecusadaPeloBancoNomeiaOBanco)
{
    executa(QString::fromUtf8(LojaPequena));
    {
        auto c = conecta();
        diario::PreparaDiario(*c);
    }
    const QString papel = QStringLiteral("sem_rodada_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel));
    executa(QStringLiteral("grant usage on schema mesclagem to %1; grant select, insert, update on all tables in schema mesclagem to %1;"
                           "grant usage on all sequences in schema mesclagem to %1; grant all on all tables in schema public to %1;"
                           "grant all on all sequences in schema public to %1; alter table mesclagem.rodada enable row level security")
                .arg(papel));
    const QString mensagem = mensagemDaRecusa(papel);
    EXPECT_TRUE(mensagem.contains(QStringLiteral("GRANT CREATE ON DATABASE \"%1\" TO \"%2\"").arg(nomeBanco(), papel)))
        << mensagem.toStdString();
    executa(QStringLiteral("drop owned by %1").arg(papel));
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}

// The GRANTs the refusal advises name the role as the server must read it, whatever it is called: run as they are
// copied from the message, they let that role keep the journal and merge.
TEST_F(Diario, OsGrantsDaRecusaRodamComoEstaoParaQualquerNomeDePapel)
{
    const QString papel = QStringLiteral("te\"c ") + nomeBanco();
    const QString comoIdentificador = u'"' + QString(papel).replace(u'"', QStringLiteral("\"\"")) + u'"';
    const struct {
        const char* nome;
        std::function<void()> prepara; // as the owner of everything
    } casos[] = {
        {"SemCreateNoBanco", [] {}},
        {"EsquemaDeOutroUsuario",
         [&] {
             auto c = conecta();
             diario::PreparaDiario(*c);
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        executa(QStringLiteral("drop schema if exists mesclagem cascade"));
        for (const QString& t : TabelasDaLoja())
            executa(QStringLiteral("delete from %1").arg(t));
        executa(QString::fromUtf8(LojaPequena));
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(comoIdentificador));
        executa(QStringLiteral("grant all on all tables in schema public to %1; grant all on all sequences in schema public to %1")
                    .arg(comoIdentificador));
        caso.prepara();
        const QString mensagem = mensagemDaRecusa(papel);
        const QRegularExpression grant(QStringLiteral(R"(GRANT [^;]*;)"));
        QStringList grants;
        for (auto m = grant.globalMatch(mensagem); m.hasNext();)
            grants << m.next().captured(0);
        EXPECT_FALSE(grants.isEmpty()) << mensagem.toStdString();
        for (const QString& g : grants) {
            EXPECT_TRUE(g.endsWith(QStringLiteral(" TO %1;").arg(comoIdentificador))) << g.toStdString();
            executa(g);
        }
        {
            auto c = ConectaTeste(servidor(), nomeBanco(), papel);
            Registro registro;
            EXPECT_GT(Mescla(*c, OpcoesMesclagem{}, registro).rodada, 0) << mensagem.toStdString();
        }
        executa(QStringLiteral("drop owned by %1").arg(comoIdentificador));
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(comoIdentificador));
    }
}

// The counts the history lists are kept on each run's row; they must say what the journal says, counted apart, through
// the run's life: after it, after an undo of one barcode, once an older journal is converted, and after the rest is
// undone. A run that died has none kept and is counted live.
TEST_F(Diario, AsContagensDaRodadaSaoAsDoDiario)
{
    executa(QString::fromUtf8(LojaPequena));
    // C: a single product whose filter the run changes, journalled without duplicates.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values (30, 'C', 'AZ', 'P', 1, 'c30')"));
    Registro registro;
    const qint64 primeira = mescla(OpcoesMesclagem{}, registro).rodada;
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro, mer) values (40, 'D', 1, 'd40'), (41, 'D', 1, 'd41')"));
    OpcoesMesclagem soD;
    soD.codbar = QStringLiteral("D");
    const qint64 morta = mescla(soD, registro).rodada;
    // As a run whose process died leaves it.
    executa(QStringLiteral("update mesclagem.rodada set fim = null, desfecho = 'em andamento', grupos = null, mesclados = null,"
                           " desfeitos = null, grupos_desfeitos = null where id = %1")
                .arg(morta));
    struct Passo {
        const char* nome;
        std::function<void()> faz;
        QStringList esperadas; // the recount of the closed run, to be sure each step changed what it should
    };
    const Passo passos[] = {
        {"DepoisDaExecucao", [] {}, {QStringLiteral("%1|3|2|0|0").arg(primeira)}},
        {"DepoisDeDesfazerUmCodigo", [&] { desfaz(primeira, QStringLiteral("A")); }, {QStringLiteral("%1|3|2|1|1").arg(primeira)}},
        {"NumDiarioDaVersao4",
         [&] {
             executa(QStringLiteral("alter table mesclagem.rodada drop column desfeitos, drop column grupos_desfeitos;"
                                    "update mesclagem.versao set versao = 4"));
             auto c = conecta();
             diario::ListaRodadas(*c);
             EXPECT_EQ(valor(QStringLiteral("select versao from mesclagem.versao")), QStringLiteral("8"));
         },
         {QStringLiteral("%1|3|2|1|1").arg(primeira)}},
        {"DepoisDeDesfazerOResto",
         [&] {
             desfaz(primeira);
             desfaz(morta);
         },
         {QStringLiteral("%1|3|2|2|3").arg(primeira)}},
    };
    for (const Passo& passo : passos) {
        SCOPED_TRACE(passo.nome);
        passo.faz();
        const QStringList fechadas = recontadas(QStringLiteral("where r.fim is not null"));
        EXPECT_EQ(fechadas, passo.esperadas);
        EXPECT_EQ(tabela(QStringLiteral("select id, grupos, mesclados, desfeitos, grupos_desfeitos from mesclagem.rodada"
                                        " where fim is not null order by id")),
                  fechadas);
        EXPECT_EQ(
            tabela(
                QStringLiteral("select count(*) from mesclagem.rodada where id = %1 and grupos is null and desfeitos is null").arg(morta)),
            QStringList{QStringLiteral("1")});
        QStringList listadas;
        auto c = conecta();
        for (const diario::RodadaDiario& r : diario::ListaRodadas(*c))
            listadas.prepend(
                QStringLiteral("%1|%2|%3|%4|%5").arg(r.id).arg(r.grupos).arg(r.mesclados).arg(r.desfeitos).arg(r.gruposDesfeitos));
        EXPECT_EQ(listadas, recontadas({}));
    }
}

// The check after one barcode's undo looks at that barcode's groups alone: a row left on another group's deleted
// product is the whole run's finding, not this undo's.
TEST_F(Diario, AVerificacaoDeUmCodigoDesfeitoOlhaSoOsGruposDele)
{
    executa(QString::fromUtf8(LojaPequena));
    Registro registro;
    const qint64 rodada = mescla(OpcoesMesclagem{}, registro).rodada;
    // A row of B's deleted product.
    executa(QStringLiteral("insert into itedifes (codmer, qua) values (20, 1)"));
    const QStringList achado
        = {QStringLiteral("itens de diferenças de estoque (IteDifEs): 1 linha(s) apontam para produto apagado pela mesclagem")};
    const auto grupoDe = [&](const QString& codbar) {
        return valor(QStringLiteral("select ordem from mesclagem.grupo where rodada = %1 and codbar = '%2'").arg(rodada).arg(codbar))
            .toLongLong();
    };
    struct Caso {
        const char* nome;
        std::optional<QList<qint64>> grupos;
        QStringList linhas;
    };
    const Caso casos[] = {
        {"SoA", QList<qint64>{grupoDe(QStringLiteral("A"))}, {}},
        {"SoB", QList<qint64>{grupoDe(QStringLiteral("B"))}, achado},
        {"AEB", QList<qint64>{grupoDe(QStringLiteral("A")), grupoDe(QStringLiteral("B"))}, achado},
        {"Toda", std::nullopt, achado},
    };
    auto c = conecta();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const ResultadoVerificacao v = diario::Verifica(*c, rodada, caso.grupos);
        EXPECT_TRUE(v.feita);
        EXPECT_EQ(textos::LinhasVerificacao(v), caso.linhas);
    }

    const ResultadoDesfazer r = desfaz(rodada, QStringLiteral("A"));
    EXPECT_EQ(recusas(r), QStringList());
    EXPECT_TRUE(r.verificacao.feita);
    EXPECT_EQ(textos::LinhasVerificacao(r.verificacao), QStringList());
    EXPECT_EQ(textos::LinhasVerificacao(diario::Verifica(*c, rodada)), achado);
}

// The run rows say who ran what and how it ended; a stopped run is recorded as cancelled.
TEST_F(Diario, ARodadaGuardaQuemOpcoesDesfechoEContagens)
{
    executa(QString::fromUtf8(LojaPequena));
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = true;
    opcoes.codbar = QStringLiteral("A");
    Registro registro;
    const ResumoMesclagem resumo = mescla(opcoes, registro);
    EXPECT_EQ(
        tabela(QStringLiteral("select id, usuario_banco, codbar, tirar_cores, tirar_tamanhos, desfecho, grupos, mesclados, duplicados,"
                              " fim >= inicio, usuario_sistema <> '', maquina <> '', versao_programa <> '' from mesclagem.rodada")),
        QStringList{QStringLiteral("%1|postgres|A|t|f|concluída|1|1|2|t|t|t|t").arg(resumo.rodada)});

    struct Para : Registro {
        dados::ConexaoPg* c = nullptr;
        void grupo(int ordem, const QString& codbar) override
        {
            Registro::grupo(ordem, codbar);
            c->interrompe();
        }
    } para;
    executa(QStringLiteral("insert into mercador (cod, codbar) values (30, 'C'), (31, 'C'), (40, 'D'), (41, 'D')"));
    auto c = conecta();
    para.c = c.get();
    OpcoesMesclagem umPorLote;
    umPorLote.tamanhoLote = 1;
    EXPECT_THROW(Mescla(*c, umPorLote, para), MesclagemInterrompida);
    EXPECT_EQ(valor(QStringLiteral("select desfecho from mesclagem.rodada order by id desc limit 1")), diario::DesfechoCancelada);
}

} // namespace
