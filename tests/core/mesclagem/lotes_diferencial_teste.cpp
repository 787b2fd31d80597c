#include "referencia/MesclagemPorGrupo.h"
#include "tests/support/LojaAleatoria.h"
#include "tests/support/MotorTeste.h"

#include <algorithm>
#include <functional>

using mesclagem::Mescla;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

// The engine against the one-group-at-a-time reference on random stores: two copies of one store, one merge each,
// and everything the user can see afterwards must be the same.
namespace {

struct Forma {
    const char* nome;
    quint32 semente;
    bool cores = false;
    bool tamanhos = false;
    int lote = 3; // groups with duplicates per batch
    bool semItedev = false; // an item table the store lacks
    bool recusaRepontamento = false; // a trigger refuses to move one product's rows of itepeden
    bool recusaExclusao = false; // a trigger refuses to delete one duplicate: the run stops there
    bool mudaNoCaminho = false; // after the grouping, a survivor is deleted and a late duplicate appears
    bool transacaoAberta = false; // the whole run inside one open transaction, as a dry run does
    bool recusaCodigoExtra = false; // a trigger refuses one duplicate's extra barcode: the run stops there
    bool semTemporarias = false; // the engine runs as a role that may not create temporary tables
    bool semLinguagem = false; // the engine's store lacks the server's procedural language
    bool genericos = false; // products with placeholder barcodes, which a whole run leaves out, and look-alikes that merge
    bool equivalentes = false; // products whose barcodes are one GTIN written differently, merged as one group
};

// Placeholder barcodes spelt several ways, one of them alone, and barcodes that only look like one, each product with
// item and price rows: added to a random store, whose own barcodes are never placeholders.
const char* const ComGenericos = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro)
select 3000000 + n, (array['SEM GTIN', 'sem gtin', '0000000000000', '000', '9999999999999', '0000000000017', '99999', 'SEM GTIN',
                            ' Sem-Gtin', 'SEM GTIN'])[n % 10 + 1],
       case when n % 7 = 0 then 'A' end, case when n % 5 = 0 then 'P' end, 1
from generate_series(1, 33) n;
insert into mercador (cod, codbar, filtro) values (3000100, 'SEM GTIN ', 1);
insert into itepedsa (codmer, qua) select cod, 1 from mercador where cod >= 3000000;
insert into itevenco (codmer, qua) select cod, 2 from mercador where cod >= 3000000;
insert into itetrode (codmer, qua) select cod, 3 from mercador where cod >= 3000000 and cod % 2 = 0;
insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 5 from mercador where cod >= 3000000;
insert into mercodbar (codbar, codmer) select 'G' || cod, cod from mercador where cod >= 3000000 and cod % 3 = 0;
)SQL";

// One GTIN written several ways (EAN-13, GTIN-14, blanks around; a GTIN-8 and its 13-digit form; a UPC-A and its EAN-13
// form, one already an extra barcode of a product), a wrong check digit in two forms (which stay apart), and a GTIN-14
// of a case: each product with item and price rows, some with colours.
const char* const ComEquivalentes = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro)
select 4000000 + n, (array['7891001001379', '07891001001379', ' 7891001001379', '96385074', '0000096385074', '036000291452',
                            '0036000291452', '7891001001370', '07891001001370', '17891001001376', E'7891001001379\t'])[n % 11 + 1],
       case when n % 4 = 0 then 'A' end, null, 1
from generate_series(1, 44) n;
insert into itepedsa (codmer, qua) select cod, 1 from mercador where cod >= 4000000;
insert into itevenco (codmer, qua) select cod, 2 from mercador where cod >= 4000000 and cod % 3 = 0;
insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 5 from mercador where cod >= 4000000;
insert into mercodbar (codbar, codmer) values ('0036000291452', 4000005), ('E' || 4000001, 4000001);
)SQL";

const Forma formas[] = {
    {"CoresETamanhos", 11},
    {"SemCores", 12, true, false},
    {"SemTamanhos", 13, false, true, 4},
    {"SemNada", 14, true, true, 5},
    {"LoteDeUm", 15, false, false, 1},
    {"LoteMaiorQueARodada", 16, false, false, 100000},
    {"TabelaAusente", 17, false, false, 3, true},
    {"RepontamentoRecusado", 18, false, false, 7, false, true},
    {"RepontamentoRecusadoSemCores", 19, true, false, 2, true, true},
    {"ExclusaoRecusada", 20, false, false, 3, false, false, true},
    {"ExclusaoRecusadaSemNada", 21, true, true, 4, true, true, true},
    {"ExclusaoRecusadaEmLoteGrande", 25, false, false, 40, false, true, true},
    {"LoteDeUmComRecusas", 26, false, false, 1, true, true, true},
    {"MudancaDuranteARodada", 22, false, false, 3, false, false, false, true},
    {"TransacaoAberta", 23, false, false, 3, true, true, false, false, true},
    {"TransacaoAbertaComParada", 24, true, false, 3, false, false, true, false, true},
    // The serial codes of mercodbar drawn by a batch that failed at its last step are given back: the groups written
    // after it get the codes that one group at a time gives them.
    {"CodigoExtraRecusado", 27, false, false, 40, false, false, false, false, false, true},
    // Without temporary tables the engine holds the groups and the mapping itself: the same store, through every path
    // (a table the store lacks, refusals, a store that changes under the run, a dry run's open transaction).
    {"SemTemporarias", 28, false, false, 3, false, false, false, false, false, false, true},
    {"SemTemporariasComRecusas", 29, true, false, 5, true, true, false, false, false, false, true},
    {"SemTemporariasComExclusaoRecusada", 30, false, true, 4, false, false, true, false, false, false, true},
    {"SemTemporariasComMudanca", 31, false, false, 3, false, false, false, true, false, false, true},
    {"SemTemporariasEmTransacao", 32, false, false, 3, false, true, false, false, true, true, true},
    // The rows of the duplicates are then read ahead one table at a time rather than all in one shared read.
    {"SemLinguagem", 33, false, false, 3, true, false, false, true, false, false, false, true},
    // Placeholder barcodes stay out of a whole run, whatever the boxes and the relations the engine works with.
    {"CodigosGenericos", 34, false, false, 3, false, false, false, false, false, false, false, false, true},
    {"CodigosGenericosSemNadaSemTemporarias", 35, true, true, 2, false, false, false, false, false, false, true, false, true},
    // Equivalent barcodes joined: the survivor keeps its barcode and gains the other forms, through both kinds of
    // relations and whatever the boxes.
    {"CodigosEquivalentes", 36, false, false, 3, false, false, false, false, false, false, false, false, false, true},
    {"CodigosEquivalentesSemCoresSemTemporarias", 37, true, false, 2, false, false, false, false, false, false, true, false, false, true},
    {"CodigosEquivalentesComRecusas", 38, false, false, 4, true, true, false, false, false, false, false, false, true, true},
    {"CodigosEquivalentesComMudanca", 39, false, false, 3, false, false, false, true, false, false, false, false, false, true},
    {"CodigosEquivalentesComMudancaSemTemporarias", 40, false, false, 3, false, false, false, true, false, false, true, false, false, true},
};

void PrintTo(const Forma& forma, std::ostream* os) { *os << forma.nome; }

struct Observado : Registro {
    std::function<void()> aoIniciar;
    void inicio(int t) override
    {
        Registro::inicio(t);
        if (aoIniciar)
            aoIniciar();
    }
};

struct Rodada {
    Observado registro;
    ResumoMesclagem resumo;
    QString falha; // the error that stopped the run, if any
    QStringList loja;
};

class LotesDiferencial : public MotorTeste, public ::testing::WithParamInterface<Forma> {
protected:
    void TearDown() override
    {
        if (!copia_.isEmpty())
            ApagaBanco(copia_);
        MotorTeste::TearDown();
    }

    std::unique_ptr<dados::ConexaoPg> conectaEm(const QString& banco) const { return ConectaTeste(servidor(), banco); }

    // A duplicate `parte` of the way through the store under `forma`'s boxes: what the triggers refuse.
    qint64 duplicadoEm(const Forma& forma, double parte) const
    {
        QString cond = QStringLiteral("o.codbar = m.codbar and o.cod > m.cod");
        if (!forma.cores)
            cond += QStringLiteral(" and o.codpad is not distinct from m.codpad");
        if (!forma.tamanhos)
            cond += QStringLiteral(" and o.codtam is not distinct from m.codtam");
        const auto ls = linhas(QStringLiteral("select m.cod from mercador m where m.codbar <> '' and exists"
                                              " (select 1 from mercador o where %1) order by m.codbar, m.cod")
                                   .arg(cond));
        return ls.isEmpty() ? 0 : ls[qsizetype(double(ls.size()) * parte)].first().toLongLong();
    }

    // The program's engine, or the one-group-at-a-time reference.
    Rodada roda(const QString& banco, const Forma& forma, bool referencia) const
    {
        Rodada rodada;
        OpcoesMesclagem opcoes;
        opcoes.tirarCores = forma.cores;
        opcoes.tirarTamanhos = forma.tamanhos;
        opcoes.tamanhoLote = forma.lote;
        opcoes.codigosEquivalentes = forma.equivalentes;
        if (forma.mudaNoCaminho) {
            rodada.registro.aoIniciar = [this, banco] {
                auto outra = conectaEm(banco);
                // The survivor of the largest group goes; a product with a higher code joins another group late.
                outra->executa(QStringLiteral(
                    "delete from mercador where cod = (select max(cod) from mercador where codbar = (select codbar from mercador"
                    " where codbar <> '' group by codbar, codpad, codtam order by count(*) desc, codbar limit 1 offset 1))"));
                outra->executa(
                    QStringLiteral("insert into mercador (cod, codbar, codpad, codtam) select 5000000, codbar, codpad, codtam from mercador"
                                   " where codbar <> '' group by codbar, codpad, codtam having count(*) > 1 order by codbar desc limit 1"));
            };
        }
        auto c = !referencia && forma.semTemporarias ? ConectaTeste(servidor(), banco, PapelSemTemporarias(banco)) : conectaEm(banco);
        if (forma.transacaoAberta)
            c->executa(QStringLiteral("begin"));
        try {
            rodada.resumo = referencia ? referencia::MesclaPorGrupo(*c, opcoes, rodada.registro) : Mescla(*c, opcoes, rodada.registro);
        } catch (const dados::ErroBanco& e) {
            rodada.falha = e.mensagem();
        }
        if (forma.transacaoAberta)
            c->executa(QStringLiteral("commit"));
        rodada.loja = DespejaLoja(*c);
        return rodada;
    }

    QString copia_;
};

TEST_P(LotesDiferencial, MesmaLojaMesmasLinhasMesmoResumo)
{
    const Forma& forma = GetParam();
    executa(geraLoja(forma.semente));
    if (forma.genericos)
        executa(QString::fromUtf8(ComGenericos));
    if (forma.equivalentes)
        executa(QString::fromUtf8(ComEquivalentes));
    if (forma.semItedev)
        executa(QStringLiteral("drop table itedev"));
    if (forma.recusaRepontamento) {
        const qint64 alvo = duplicadoEm(forma, 0.3);
        ASSERT_NE(alvo, 0);
        executa(QStringLiteral("insert into itepeden (codmer, qua) values (%1, 1);"
                               "create function recusa_itepeden() returns trigger language plpgsql as $$"
                               " begin if old.codmer = %1 then raise exception 'item de %1 bloqueado'; end if; return new; end $$;"
                               "create trigger recusa before update on itepeden for each row execute procedure recusa_itepeden()")
                    .arg(alvo));
    }
    if (forma.recusaExclusao) {
        const qint64 alvo = duplicadoEm(forma, 0.6);
        ASSERT_NE(alvo, 0);
        executa(QStringLiteral("create function recusa_mercador() returns trigger language plpgsql as $$"
                               " begin if old.cod = %1 then raise exception 'produto %1 bloqueado'; end if; return old; end $$;"
                               "create trigger recusa before delete on mercador for each row execute procedure recusa_mercador()")
                    .arg(alvo));
    }
    if (forma.recusaCodigoExtra) {
        const qint64 alvo = duplicadoEm(forma, 0.5);
        ASSERT_NE(alvo, 0);
        executa(QStringLiteral("create function recusa_codigo() returns trigger language plpgsql as $$"
                               " begin if new.codbar = lpad('%1', greatest(6, length('%1')), '0') then"
                               " raise exception 'código %1 bloqueado'; end if; return new; end $$;"
                               "create trigger recusa before insert on mercodbar for each row execute procedure recusa_codigo()")
                    .arg(alvo));
    }
    copia_ = nomeBanco() + QStringLiteral("_lotes");
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create database %1 template %2").arg(copia_, nomeBanco()));
    if (forma.semLinguagem)
        executaNoServidor(copia_, QStringLiteral("drop extension plpgsql"));

    const Rodada porGrupo = roda(nomeBanco(), forma, true);
    const Rodada emLotes = roda(copia_, forma, false);

    // The store must have given the engines something to do, or the comparison proves nothing.
    EXPECT_TRUE(porGrupo.resumo.duplicados > 0 || !porGrupo.falha.isEmpty());
    EXPECT_EQ(porGrupo.falha.isEmpty(), !forma.recusaExclusao && !forma.recusaCodigoExtra) << porGrupo.falha.toStdString();
    if (forma.semItedev || forma.recusaRepontamento) {
        EXPECT_FALSE(porGrupo.registro.erros.isEmpty());
    }

    EXPECT_EQ(emLotes.falha.toStdString(), porGrupo.falha.toStdString());
    EXPECT_TRUE(emLotes.loja == porGrupo.loja) << DiferencasDeLinhas(porGrupo.loja, emLotes.loja);
    EXPECT_TRUE(emLotes.registro.erros == porGrupo.registro.erros) << DiferencasDeLinhas(porGrupo.registro.erros, emLotes.registro.erros);
    EXPECT_EQ(emLotes.registro.total, porGrupo.registro.total);
    ASSERT_FALSE(porGrupo.registro.ordens.isEmpty());
    // The engine shows committed groups only, each once and in order: where the reference stopped on a group (it
    // announces a group before working on it), the engine ends on the group before.
    const int ultimoGravado = porGrupo.registro.ordens.last() - (porGrupo.falha.isEmpty() ? 0 : 1);
    QList<int> esperadas;
    for (int k = 1; k <= porGrupo.registro.ordens.last(); ++k)
        esperadas << k;
    EXPECT_EQ(porGrupo.registro.ordens, esperadas);
    EXPECT_EQ(emLotes.registro.ordens, esperadas.mid(0, ultimoGravado));
    EXPECT_EQ(emLotes.registro.codbars, porGrupo.registro.codbars.mid(0, ultimoGravado));

    EXPECT_EQ(emLotes.resumo.grupos, porGrupo.resumo.grupos);
    EXPECT_EQ(emLotes.resumo.duplicados, porGrupo.resumo.duplicados);
    EXPECT_EQ(emLotes.resumo.codigosExtras, porGrupo.resumo.codigosExtras);
    EXPECT_EQ(emLotes.resumo.linhasErro, porGrupo.resumo.linhasErro);
    EXPECT_EQ(emLotes.resumo.repontadas, porGrupo.resumo.repontadas);
    EXPECT_EQ(emLotes.resumo.genericos, porGrupo.resumo.genericos);
    EXPECT_EQ(porGrupo.resumo.genericos > 0, forma.genericos) << porGrupo.resumo.genericos;
    if (forma.equivalentes) {
        // The forms were joined and gained as extra barcodes, not only the exact duplicates; where no table refuses
        // a group, one product is left of each form's group.
        EXPECT_GT(porGrupo.resumo.codigosExtras, porGrupo.resumo.duplicados);
    }
    if (forma.equivalentes && !forma.recusaRepontamento) {
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador where cod >= 4000000 and codbar like '%7891001001379%'")),
                  forma.cores ? QStringLiteral("1") : QStringLiteral("2"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formas, LotesDiferencial, ::testing::ValuesIn(formas),
                         [](const auto& info) { return std::string(info.param.nome); });

} // namespace
