#include "app/core/diario/Desfaz.h"

#include "app/core/diario/Cascata.h"
#include "app/core/diario/Chaves.h"
#include "app/core/diario/Esquema.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/diario/Verifica.h"
#include "app/core/regras/Regras.h"

#include <QMap>

#include <algorithm>
#include <limits>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// Groups undone in one transaction: a run of a million single products is never held whole, and a conflict costs
// the undo of this many groups one by one.
constexpr int GruposPorLeitura = 500;

// A group that cannot be undone as things stand: its transaction is rolled back and the reason reported.
struct Conflito {
    Recusa recusa;
};

// The groups in hand, for parameters $1 (the run), $2 (their numbers) and $3..$4 (their range): the journal's
// block-range index finds rows by range, not by list.
QString Destes(const QString& alias = {})
{
    return QStringLiteral("%1rodada = $1 and %1ordem between $3 and $4 and %1ordem = any($2::bigint[])").arg(alias);
}

// The rows of `tabela` journalled in `linhasDiario` (alias j, whose rows are `chave`, with old code `codmer`) for the groups
// $2 (between $3 and $4) of run $1 (narrowed by `filtro`), paired one to one with the table's rows pointing at their
// group's survivor, for a table without primary key: equal rows are interchangeable, so the n-th journal row of a
// content takes the n-th table row of that content. Yields (linha = ctid, codmer).
QString Pares(const QString& tabela, const QString& linhasDiario, const QString& filtro, const QString& chave, const QString& codmer)
{
    return QStringLiteral("(select a.linha, j.codmer from"
                          " (select ctid as linha, codmer as produto, to_jsonb(x) as chave,"
                          "   row_number() over (partition by codmer, to_jsonb(x) order by ctid) n from %1 x"
                          "  where x.codmer in (select sobrevivente from %6 where %7)) a"
                          " join (select g.sobrevivente as produto, %5 as chave, %4 as codmer,"
                          "   row_number() over (partition by g.sobrevivente, %5 order by %4) n"
                          "  from %2 join %6 g using (rodada, ordem) where %8%3) j"
                          " on j.produto = a.produto and j.chave = a.chave and j.n = a.n) p")
        .arg(tabela, linhasDiario, filtro, codmer, chave, diario::Grupo, Destes(), Destes(QStringLiteral("j.")));
}

// The undo of some groups of a run in one transaction, in the merge's steps taken back. A whole run goes a chunk at a
// time, each in one transaction of a few set-based statements; a chunk that meets a conflict is rolled back and its
// groups undone one by one, by the very same statements over a single group, so that each conflicting group is found
// and reported with its reason.
class Desfazimento {
public:
    Desfazimento(ConexaoPg& c, qint64 rodada) : c_(c), rodada_(rodada) {}

    struct Feito {
        int mesclados = 0; // groups with duplicates undone
        int jaDesfeitos = 0; // groups with duplicates found undone already
        QList<Recusa> recusados;
    };

    Feito desfaz(const QList<qint64>& ordens)
    {
        if (ordens.size() > 1) {
            try {
                return tenta(ordens);
            } catch (const Conflito&) {
            } catch (const dados::ErroAmbiente&) {
                throw;
            } catch (const dados::ErroBanco&) {
            }
        }
        Feito feito;
        for (qint64 ordem : ordens) {
            try {
                const Feito um = tenta({ordem});
                feito.mesclados += um.mesclados;
                feito.jaDesfeitos += um.jaDesfeitos;
            } catch (const Conflito& conflito) {
                feito.recusados << recusa(ordem, conflito.recusa);
            } catch (const dados::ErroAmbiente&) {
                throw;
            } catch (const dados::ErroBanco& e) {
                // A trigger, a constraint or a privilege of the store refused: the group stays as it is, with the reason.
                feito.recusados << recusa(ordem, Recusa{{}, 0, Recusa::Motivo::BancoRecusou, e.motivo()});
            }
        }
        return feito;
    }

private:
    Recusa recusa(qint64 ordem, Recusa r)
    {
        r.ordem = ordem;
        r.codbar = c_.executa(QStringLiteral("select codbar from %1 where rodada = $1 and ordem = $2").arg(diario::Grupo), {rodada_, ordem})
                       .texto(0, QStringLiteral("codbar"));
        return r;
    }

    Feito tenta(const QList<qint64>& pedidos)
    {
        Feito feito;
        dados::Transacao transacao(c_);
        const QList<qint64> ordens = pendentes(pedidos, feito);
        if (ordens.isEmpty())
            return feito;
        const Parametros grupos = {rodada_, dados::ListaSql(ordens), ordens.first(), ordens.last()};
        confereConflitos(grupos);
        devolveProdutos(grupos);
        DevolveCascata(c_, grupos);
        devolveLinhas(grupos);
        tiraCodigosExtras(grupos);
        restauraSobreviventes(grupos);
        marcaDesfeitos(grupos);
        transacao.commit();
        return feito;
    }

    // Of the groups asked for, those not undone yet, locked against a second undo running at the same time; the
    // others are counted in `feito`.
    QList<qint64> pendentes(const QList<qint64>& pedidos, Feito& feito)
    {
        const dados::Resultado g = c_.executa(
            QStringLiteral("select g.ordem, exists (select 1 from %1 d where d.rodada = g.rodada and d.ordem = g.ordem) as mesclado,"
                           " g.desfeito is not null as desfeito from %2 g where %3 order by g.ordem for update")
                .arg(diario::Produto, diario::Grupo, Destes(QStringLiteral("g."))),
            {rodada_, dados::ListaSql(pedidos), *std::min_element(pedidos.begin(), pedidos.end()),
             *std::max_element(pedidos.begin(), pedidos.end())});
        QList<qint64> ordens;
        for (int i = 0; i < g.linhas(); ++i) {
            const bool mesclado = g.booleano(i, QStringLiteral("mesclado"));
            if (g.booleano(i, QStringLiteral("desfeito"))) {
                feito.jaDesfeitos += int(mesclado);
                continue;
            }
            ordens << g.inteiro(i, QStringLiteral("ordem"));
            feito.mesclados += int(mesclado);
        }
        return ordens;
    }

    // The survivors are locked, and must still be there with their barcode; the deleted codes must still be free.
    void confereConflitos(const Parametros& grupos)
    {
        c_.executa(QStringLiteral("select count(*) from (select 1 from mercador where cod in (select sobrevivente from %1 where %2)"
                                  " for update) x")
                       .arg(diario::Grupo, Destes()),
                   grupos);
        const dados::Resultado s = c_.executa(
            QStringLiteral(
                "select g.sobrevivente, p.cod is null as apagado, p.codbar from %1 g left join mercador p on p.cod = g.sobrevivente"
                " where %2 and (p.cod is null or p.codbar is distinct from g.codbar) order by g.ordem limit 1")
                .arg(diario::Grupo, Destes(QStringLiteral("g."))),
            grupos);
        if (s.linhas() > 0) {
            const qint64 sobrevivente = s.inteiro(0, QStringLiteral("sobrevivente"));
            if (s.booleano(0, QStringLiteral("apagado")))
                throw Conflito{{{}, 0, Recusa::Motivo::SobreviventeApagado, {}, sobrevivente}};
            throw Conflito{{{}, 0, Recusa::Motivo::SobreviventeMudouCodbar, s.texto(0, QStringLiteral("codbar")), sobrevivente}};
        }
        const dados::Resultado reusados = c_.executa(
            QStringLiteral("select string_agg(p.cod::text, ', ' order by p.cod) as codigos from %1 d join mercador p on p.cod = d.cod"
                           " where %2")
                .arg(diario::Produto, Destes(QStringLiteral("d."))),
            grupos);
        if (!reusados.nulo(0, QStringLiteral("codigos")))
            throw Conflito{{{}, 0, Recusa::Motivo::CodigoReusado, reusados.texto(0, QStringLiteral("codigos"))}};
    }

    // The deleted products and their price rows come back as they were.
    void devolveProdutos(const Parametros& grupos)
    {
        c_.executa(QStringLiteral("insert into mercador select r.* from %1 d"
                                  " cross join lateral json_populate_record(null::mercador, d.linha) r where %2 order by d.cod")
                       .arg(diario::Produto, Destes(QStringLiteral("d."))),
                   grupos);
        c_.executa(
            QStringLiteral("insert into %1 select r.* from %2 d cross join lateral json_populate_record(null::%1, d.linha) r where %3")
                .arg(Regras::tabelaPrecos(), diario::Preco, Destes(QStringLiteral("d."))),
            grupos);
    }

    // Every re-pointed row goes back to its old product; one that no longer points at the survivor is a conflict.
    void devolveLinhas(const Parametros& grupos)
    {
        const dados::Resultado tabelas = c_.executa(QStringLiteral("select tabela, sum(cardinality(codmers)) as linhas, min(ordem) as ordem"
                                                                   " from %1 where %2 group by tabela order by tabela")
                                                        .arg(diario::Repontado, Destes()),
                                                    grupos);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString tabela = tabelas.texto(i, QStringLiteral("tabela"));
            const qint64 esperadas = tabelas.inteiro(i, QStringLiteral("linhas"));
            const qint64 voltaram = volta(tabela, grupos);
            if (voltaram != esperadas)
                throw Conflito{{{},
                                0,
                                Recusa::Motivo::LinhasMudaram,
                                tabela,
                                sobrevivente(tabelas.inteiro(i, QStringLiteral("ordem"))),
                                esperadas - voltaram,
                                esperadas}};
        }
    }

    qint64 sobrevivente(qint64 ordem)
    {
        return c_
            .executa(QStringLiteral("select sobrevivente from %1 where rodada = $1 and ordem = $2").arg(diario::Grupo), {rodada_, ordem})
            .inteiro(0, QStringLiteral("sobrevivente"));
    }

    // Points the groups' journalled rows of `tabela` back at their old product, only where they still point at their
    // group's survivor; answers how many did.
    qint64 volta(const QString& tabela, const Parametros& grupos)
    {
        const Identidade& id = identidade(tabela);
        const Parametros p = {grupos[0], grupos[1], grupos[2], grupos[3], tabela};
        if (id.juncao.isEmpty())
            return c_
                .executa(QStringLiteral("update %1 t set codmer = p.codmer from %2 where t.ctid = p.linha")
                             .arg(tabela,
                                  Pares(tabela, QStringLiteral("%1 j %2").arg(diario::Repontado, id.desdobra),
                                        QStringLiteral(" and j.tabela = $5"), QStringLiteral("k.linha"), QStringLiteral("k.codmer"))),
                         p)
                .linhasAfetadas();
        return c_
            .executa(QStringLiteral("update %1 t set codmer = k.codmer from %4 j join %5 g using (rodada, ordem) %3"
                                    " where %6 and j.tabela = $5 and %2 and t.codmer = g.sobrevivente")
                         .arg(tabela, id.juncaoK, id.desdobra, diario::Repontado, diario::Grupo, Destes(QStringLiteral("j."))),
                     p)
            .linhasAfetadas();
    }

    // The extra barcodes the run added go; one deleted or moved since is simply no longer there to remove.
    void tiraCodigosExtras(const Parametros& grupos)
    {
        const Identidade& extras = identidade(QStringLiteral("mercodbar"));
        if (extras.juncao.isEmpty())
            c_.executa(QStringLiteral("delete from mercodbar t using %1 where t.ctid = p.linha")
                           .arg(Pares(QStringLiteral("mercodbar"), diario::CodigoExtra + QStringLiteral(" j"), {},
                                      QStringLiteral("j.chave"), QStringLiteral("null::bigint"))),
                       grupos);
        else
            c_.executa(QStringLiteral("delete from mercodbar t using %1 j join %2 g using (rodada, ordem) where %3 and %4 and "
                                      "t.codmer = g.sobrevivente")
                           .arg(diario::CodigoExtra, diario::Grupo, Destes(QStringLiteral("j.")), extras.juncao),
                       grupos);
    }

    // Each column the survivor update may write gets its journalled value back, whatever the run's options.
    void restauraSobreviventes(const Parametros& grupos)
    {
        QStringList atribuicoes, antes;
        for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente()) {
            atribuicoes << QStringLiteral("%1 = a.%1").arg(col.coluna);
            antes << QStringLiteral("'%1', g.%2").arg(col.coluna, diario::Antes(col.coluna));
        }
        c_.executa(
            QStringLiteral("update mercador p set %1 from %2 g"
                           " cross join lateral jsonb_populate_record(null::mercador, jsonb_build_object(%3)) a"
                           " where %4 and p.cod = g.sobrevivente")
                .arg(atribuicoes.join(QStringLiteral(", ")), diario::Grupo, antes.join(QStringLiteral(", ")), Destes(QStringLiteral("g."))),
            grupos);
    }

    void marcaDesfeitos(const Parametros& grupos)
    {
        c_.executa(
            QStringLiteral("update %1 set desfeito = clock_timestamp(), desfeito_por = current_user where %2").arg(diario::Grupo, Destes()),
            grupos);
    }

    const Identidade& identidade(const QString& tabela)
    {
        auto it = identidades_.find(tabela);
        if (it == identidades_.end())
            it = identidades_.insert(tabela, IdentidadeDe(c_, tabela));
        return *it;
    }

    ConexaoPg& c_;
    const qint64 rodada_;
    QMap<QString, Identidade> identidades_;
};

// How many groups the undo goes through; refuses a run, or a barcode, the journal does not hold.
int GruposADesfazer(ConexaoPg& c, qint64 rodada, const QString& codbar)
{
    if (!ExisteDiario(c))
        throw dados::ErroBanco(
            QStringLiteral("Este banco não tem diário de mesclagens: nenhuma execução foi gravada com diário, nada a desfazer."));
    if (c.executa(QStringLiteral("select count(*) as rodadas from %1 where id = $1").arg(diario::Rodada), {rodada})
            .inteiro(0, QStringLiteral("rodadas"))
        == 0)
        throw dados::ErroBanco(QStringLiteral("A execução %1 não está no diário deste banco. Veja as execuções com --diario.").arg(rodada));
    const int total = int(
        c.executa(
             QStringLiteral("select count(*) as grupos from %1 where rodada = $1 and ($2::text is null or codbar = $2)").arg(diario::Grupo),
             {rodada, codbar.isEmpty() ? QVariant() : QVariant(codbar)})
            .inteiro(0, QStringLiteral("grupos")));
    if (total == 0 && !codbar.isEmpty())
        throw dados::ErroBanco(
            QStringLiteral("O código de barras \"%1\" não foi mesclado na execução %2. Veja os grupos dela com --diario.")
                .arg(codbar)
                .arg(rodada));
    return total;
}

} // namespace

ResultadoDesfazer Desfaz(ConexaoPg& c, qint64 rodada, const QString& codbar, const std::function<void(int, int)>& andamento)
{
    ResultadoDesfazer resultado;
    resultado.rodada = rodada;
    resultado.codbar = codbar;
    const int total = GruposADesfazer(c, rodada, codbar);
    const QVariant filtro = codbar.isEmpty() ? QVariant() : QVariant(codbar);
    Desfazimento desfazimento(c, rodada);
    int feitos = 0;
    // Reverse order: the last group merged is the first undone.
    qint64 antesDe = std::numeric_limits<qint64>::max();
    for (;;) {
        const dados::Resultado r = c.executa(QStringLiteral("select ordem from %1 where rodada = $1 and ($2::text is null or codbar = $2)"
                                                            " and ordem < $3 order by ordem desc limit %2")
                                                 .arg(diario::Grupo)
                                                 .arg(GruposPorLeitura),
                                             {rodada, filtro, antesDe});
        if (r.linhas() == 0)
            break;
        QList<qint64> ordens;
        for (int i = 0; i < r.linhas(); ++i)
            ordens << r.inteiro(i, QStringLiteral("ordem"));
        antesDe = ordens.last();
        const Desfazimento::Feito feito = desfazimento.desfaz(ordens);
        resultado.desfeitos += feito.mesclados;
        resultado.jaDesfeitos += feito.jaDesfeitos;
        resultado.recusados += feito.recusados;
        feitos += int(ordens.size());
        if (andamento)
            andamento(feitos, total);
    }
    resultado.verificacao = Verifica(c, rodada);
    return resultado;
}

} // namespace mesclagem
