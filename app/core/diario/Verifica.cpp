#include "app/core/diario/Verifica.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// The most keys of one table the check takes into the tool as a list (a few MB of text).
constexpr qint64 ChavesNaLista = 300000;

// "1, 5,3, 5" as the array literal "{1,3,5}"; none when an item is not a whole number.
std::optional<QString> ListaSemRepetidos(const QString& texto)
{
    QList<qint64> numeros;
    for (QStringView item : QStringView(texto).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        numeros << item.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    std::sort(numeros.begin(), numeros.end());
    numeros.erase(std::unique(numeros.begin(), numeros.end()), numeros.end());
    return dados::ListaSql(numeros);
}

bool ExisteTabela(ConexaoPg& c, const QString& tabela)
{
    return c.executa(QStringLiteral("select to_regclass($1) is not null as existe"), {tabela}).booleano(0, QStringLiteral("existe"));
}

// The codes of a list ("{1,2,3}") as a test of `t.codmer`: a constant the server hashes when codmer has the type of
// mercador's code, a join to the unfolded list otherwise.
QString NaLista(const dados::Servidor& servidor, const QString& tipo, const QString& lista)
{
    if (tipo.isEmpty())
        return QStringLiteral("t.codmer in (select unnest('%1'::bigint[]))").arg(lista);
    return servidor.emConstantes(QStringLiteral("t.codmer"), lista.mid(1, lista.size() - 2), tipo);
}

// One table's check, each in one scan of the table. `repontadas` reads the run's journalled rows of it (alias j,
// unfolded as k when its %1 is the unfolding) for the parameters `p`; `apagados` lists the products the run deleted
// that are still gone, `sobreviventes` the survivors of its groups not undone; `linhas`, for a table the run journalled
// by hash, the columns of the hash.
class VerificacaoTabela {
public:
    VerificacaoTabela(ConexaoPg& c, const QString& tabela, const QString& repontadas, const Parametros& p, const QString& apagados,
                      const QString& sobreviventes, std::optional<ColunasLinha> linhas)
        : c_(c), tabela_(tabela), precos_(tabela == Regras::tabelaPrecos()), repontadas_(repontadas), p_(p), linhas_(std::move(linhas))
    {
        if (!precos_ && !linhas_)
            id_ = IdentidadeDe(c_, tabela_);
        // The list is the side hashed, and each row costs one probe.
        const dados::Resultado tipo = c_.executa(Regras::consultaTipoCodmer(), {tabela_});
        const QString t = tipo.linhas() > 0 ? tipo.texto(0, 0) : QString();
        naLista_ = NaLista(c_.servidor(), t, apagados);
        deSobreviventes_ = NaLista(c_.servidor(), t, sobreviventes);
    }

    AchadoVerificacao achado()
    {
        if (linhas_)
            return porAssinatura();
        // An older journal's whole rows that no longer fit the table were left unhashed: they cannot be named.
        if (precos_ || id_.juncao.isEmpty())
            return {tabela_, orfas(), 0};
        if (const std::optional<AchadoVerificacao> a = porListaDeChaves())
            return *a;
        return numaJuncao();
    }

private:
    // A key of one whole-number column: the run's keys come back as a list too, and one plain scan of the table probes
    // both lists, which costs less than joining it to the keys unfolded from the journal. Past a bound the list would
    // cost the tool's memory, and none is answered: a join is taken instead.
    std::optional<AchadoVerificacao> porListaDeChaves()
    {
        static const QStringList inteiros = {QStringLiteral("smallint"), QStringLiteral("integer"), QStringLiteral("bigint")};
        if (id_.colunas.size() != 1 || !inteiros.contains(id_.colunas.first().tipo))
            return std::nullopt;
        const ColunaChave& col = id_.colunas.first();
        const QString linhasDiario = repontadas_.arg(QString());
        if (c_.executa(QStringLiteral("select coalesce(sum(cardinality(j.codmers)), 0) as linhas from %1").arg(linhasDiario), p_)
                .inteiro(0, QStringLiteral("linhas"))
            > ChavesNaLista)
            return std::nullopt;
        // Read as the text of the journal's arrays: unfolding them and sorting out repeats costs the server more than
        // the tool.
        const std::optional<QString> chaves = ListaSemRepetidos(
            c_.executa(QStringLiteral("select coalesce(string_agg(trim(both '[]' from (j.chaves->%1)::text), ','), '') as chaves from %2")
                           .arg(col.literal, linhasDiario),
                       p_)
                .texto(0, QStringLiteral("chaves")));
        if (!chaves)
            return std::nullopt;
        // A parameter of a statement planned once is folded in as a constant, which the server hashes.
        const dados::Resultado r = c_.executa(
            QStringLiteral("select count(*) filter (where %2) as orfas, count(*) filter (where %3) as achadas,"
                           " cardinality($1::%4[]) as chaves from %1 t")
                .arg(tabela_, naLista_, c_.servidor().emParametro(QStringLiteral("t.") + col.identificador, QStringLiteral("$1::%1[]").arg(col.tipo)), col.tipo),
            {*chaves});
        const QString orfas = QStringLiteral("orfas"), achadas = QStringLiteral("achadas"), todas = QStringLiteral("chaves");
        return AchadoVerificacao{tabela_, r.inteiro(0, orfas), r.inteiro(0, todas) - r.inteiro(0, achadas)};
    }

    // One scan of the table answers both, its rows probing the run's keys (hashed: there are fewer of them) and the
    // list; a key no row matched is a row gone.
    AchadoVerificacao numaJuncao()
    {
        const dados::Resultado r
            = c_.executa(QStringLiteral("select count(*) filter (where %3) as orfas, count(*) filter (where t.ctid is null) as faltam"
                                        " from %1 t full join (select distinct %4 from %2) k on %5")
                             .arg(tabela_, repontadas_.arg(id_.desdobra), naLista_, id_.chaveTipada, id_.juncaoTipada),
                         p_);
        return {tabela_, r.inteiro(0, QStringLiteral("orfas")), r.inteiro(0, QStringLiteral("faltam"))};
    }

    // Equal rows are interchangeable: a hash journalled n times for a survivor must be there n times among its rows.
    // One scan takes the rows on deleted products and the survivors' rows' hashes.
    AchadoVerificacao porAssinatura()
    {
        // A column of the hash dropped or retyped since: the rows cannot be named (the undo says which column).
        if (!ColunaMudada(*linhas_, ColunasDaLinha(c_, tabela_)).isEmpty())
            return {tabela_, orfas(), 0};
        const dados::Resultado r = c_.executa(
            QStringLiteral("with x as %6(select %3 as orfa, t.codmer as produto, case when %4 then %5 end as h from %1 t"
                           "  where %3 or %4),"
                           " a as (select produto, h, count(*) as n from x where h is not null group by 1, 2),"
                           " j as (select g.sobrevivente as produto, k.h, count(*) as n from %2 group by 1, 2)"
                           " select (select count(*) from x where orfa) as orfas, (select coalesce(sum(j.n - coalesce(a.n, 0)), 0)"
                           "  from j left join a using (produto, h) where j.n > coalesce(a.n, 0)) as faltam")
                .arg(tabela_,
                     repontadas_.arg(
                         QStringLiteral("join %1 g using (rodada, ordem) %2").arg(diario::Grupo, DesdobraAssinaturas(QStringLiteral("j"), *linhas_))),
                     naLista_, deSobreviventes_, Assinatura(*linhas_, QStringLiteral("t")), c_.servidor().materializada()),
            p_);
        return {tabela_, r.inteiro(0, QStringLiteral("orfas")), r.inteiro(0, QStringLiteral("faltam"))};
    }

    qint64 orfas()
    {
        return c_.executa(QStringLiteral("select count(*) as orfas from %1 t where %2").arg(tabela_, naLista_))
            .inteiro(0, QStringLiteral("orfas"));
    }

    ConexaoPg& c_;
    const QString tabela_;
    const bool precos_;
    const QString repontadas_;
    const Parametros p_;
    const std::optional<ColunasLinha> linhas_;
    Identidade id_;
    QString naLista_;
    QString deSobreviventes_;
};

// The tables with a codmer the run leaves alone: their rows that point at the deleted products, per table. A table the
// role may not read is passed over; the others are still counted.
QList<AchadoVerificacao> ForaDaLista(ConexaoPg& c, const QString& apagados)
{
    QList<AchadoVerificacao> achados;
    for (const TabelaLigada& t : ComEfeito(TabelasLigadas(c), TabelaLigada::Efeito::Nenhum)) {
        dados::PontoDeSalvamento ponto(c);
        try {
            const qint64 orfas
                = c.executa(QStringLiteral("select count(*) as orfas ") + t.deProdutos(QStringLiteral("in (select unnest($1::bigint[]))")),
                            {apagados})
                      .inteiro(0, QStringLiteral("orfas"));
            ponto.libera();
            if (orfas > 0)
                achados << AchadoVerificacao{t.nome, orfas, 0, true};
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
            ponto.desfaz();
        }
    }
    return achados;
}

// An array of codes as its text, which goes back to the server as a parameter.
QString Lista(ConexaoPg& c, const QString& sql, const Parametros& p) { return c.executa(sql, p).texto(0, QStringLiteral("lista")); }

} // namespace

// Right after a run the journal's statistics still describe it empty, and its newest block ranges are not in its
// index yet: planned on those, the check and the undo would probe a table once per journal row, or read the whole
// journal once per table. Neither is needed for a right answer, so a role that may not do them goes on without. Only
// the columns the plans filter on are sampled: the keys' arrays would cost most and tell the planner nothing.
void PreparaPlanos(ConexaoPg& c)
{
    for (const QString& preparo : {QStringLiteral("select brin_summarize_new_values('%1')").arg(diario::IndiceRepontado),
                                   QStringLiteral("analyze %1 (rodada, tabela, ordem)").arg(diario::Repontado),
                                   QStringLiteral("analyze %1 (rodada, ordem, sobrevivente)").arg(diario::Grupo),
                                   // Left out, the extra barcodes' undo on a store whose mercodbar has no index on
                                   // codmer planned a nested loop over every pair: a minute instead of four seconds.
                                   QStringLiteral("analyze %1 (rodada, ordem)").arg(diario::CodigoExtra),
                                   QStringLiteral("analyze %1 (rodada, ordem, cod)").arg(diario::Produto),
                                   QStringLiteral("analyze %1 (rodada, ordem)").arg(diario::Preco),
                                   QStringLiteral("analyze %1 (rodada, ordem)").arg(diario::Cascata)}) {
        try {
            c.executa(preparo);
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
        }
    }
}

ResultadoVerificacao Verifica(ConexaoPg& c, qint64 rodada, const std::optional<QList<qint64>>& grupos)
{
    // The groups looked at, as one more condition on each journal read (null: the whole run).
    const QVariant escopo = grupos ? QVariant(dados::ListaSql(*grupos)) : QVariant();
    QElapsedTimer relogio;
    relogio.start();
    PreparaPlanos(c);
    FixaTextoDasLinhas(c);
    // Each table's check hashes one side of a join; spilled to disk, it would cost more than the scan.
    dados::Transacao leitura(c);
    c.executa(QStringLiteral("set local work_mem = '256MB'"));
    // Groups undone since, the products the run deleted that are still gone and the survivors of the groups not undone:
    // found once and handed to each table's check as lists, which the server hashes (a subquery repeated per table
    // would cost more than its scan).
    const QString desfeitos
        = Lista(c,
                QStringLiteral("select coalesce(array_agg(ordem), '{}') as lista from %1 where rodada = $1 and desfeito is not null"
                               " and ($2::bigint[] is null or ordem = any($2::bigint[]))")
                    .arg(diario::Grupo),
                {rodada, escopo});
    // Those of undone groups too: a product the undo gave back must be there under its own code, and a row pointing
    // at one that is not points at nothing.
    const QString apagados = Lista(c,
                                   QStringLiteral("select coalesce(array_agg(d.cod), '{}') as lista from %1 d"
                                                  " where d.rodada = $1 and not exists (select 1 from mercador p where p.cod = d.cod)"
                                                  " and ($2::bigint[] is null or d.ordem = any($2::bigint[]))")
                                       .arg(diario::Produto),
                                   {rodada, escopo});
    const QMap<QString, ColunasLinha> porAssinatura = ColunasDoDiario(c, rodada);
    const QString sobreviventes = porAssinatura.isEmpty()
        ? QStringLiteral("{}")
        : Lista(c,
                QStringLiteral("select coalesce(array_agg(distinct g.sobrevivente), '{}') as lista from %1 g where g.rodada = $1"
                               " and g.desfeito is null and exists (select 1 from %2 d where d.rodada = g.rodada and d.ordem = g.ordem)"
                               " and ($2::bigint[] is null or g.ordem = any($2::bigint[]))")
                    .arg(diario::Grupo, diario::Produto),
                {rodada, escopo});
    const QString repontadas
        = QStringLiteral("%1 j %2 where j.rodada = $1 and j.tabela = $2 and j.ordem not in (select unnest($3::bigint[]))"
                         " and ($4::bigint[] is null or j.ordem = any($4::bigint[]))")
              .arg(diario::Repontado, QStringLiteral("%1"));
    QStringList tabelas = Regras::tabelasItens();
    tabelas << Regras::tabelaPrecos();
    ResultadoVerificacao resultado{true, {}, {}};
    const qint64 naoVoltaram
        = c.executa(QStringLiteral("select count(*) from %1 d where d.rodada = $1 and d.ordem in (select unnest($2::bigint[]))"
                                   " and not exists (select 1 from mercador p where p.cod = d.cod)")
                        .arg(diario::Produto),
                    {rodada, desfeitos})
              .inteiro(0, 0);
    if (naoVoltaram > 0) {
        AchadoVerificacao a{QStringLiteral("mercador")};
        a.naoVoltaram = naoVoltaram;
        resultado.achados << a;
    }
    for (const QString& tabela : tabelas) {
        if (!ExisteTabela(c, tabela))
            continue;
        const auto linhas = porAssinatura.constFind(tabela.toLower());
        const AchadoVerificacao a = VerificacaoTabela(c, tabela, repontadas, {rodada, tabela, desfeitos, escopo}, apagados, sobreviventes,
                                                      linhas == porAssinatura.cend() ? std::nullopt : std::optional(*linhas))
                                        .achado();
        if (a.orfas > 0 || a.faltam > 0)
            resultado.achados << a;
    }
    resultado.achados << ForaDaLista(c, apagados);
    leitura.commit();
    resultado.duracaoMs = relogio.elapsed();
    return resultado;
}

void GravaVerificacao(dados::ConexaoPg& c, qint64 rodada, const ResultadoVerificacao& v)
{
    try {
        // Inside a simulation's transaction, a refusal here must not spoil it: a savepoint then.
        dados::Transacao t(c);
        c.executa(
            QStringLiteral("update %1 set verificacao_em = clock_timestamp(), verificacao_achados = $2 where id = $1").arg(diario::Rodada),
            {rodada, v.feita ? QVariant(qint64(v.achados.size())) : QVariant()});
        t.commit();
    } catch (const dados::ErroBanco&) {
    }
}

} // namespace mesclagem
