#include "app/core/diario/Verifica.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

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

// One table's check. `repontadas` reads the run's journalled rows of it (alias j, unfolded as k when its %1 is the
// unfolding) for the parameters `p`; `apagados` lists the products the run deleted that are still gone.
class VerificacaoTabela {
public:
    VerificacaoTabela(ConexaoPg& c, const QString& tabela, const QString& repontadas, const Parametros& p, const QString& apagados)
        : c_(c), tabela_(tabela), precos_(tabela == Regras::tabelaPrecos()), repontadas_(repontadas), p_(p), apagados_(apagados)
    {
        if (!precos_)
            id_ = IdentidadeDe(c_, tabela_);
        // The list is the side hashed, and each row costs one probe.
        const dados::Resultado tipo = c_.executa(Regras::consultaTipoCodmer(), {tabela_});
        if (tipo.linhas() > 0)
            naLista_ = Regras::emLista(QStringLiteral("t.codmer"), apagados_.mid(1, apagados_.size() - 2), tipo.texto(0, 0));
    }

    AchadoVerificacao achado()
    {
        if (const std::optional<AchadoVerificacao> a = porListaDeChaves())
            return *a;
        if (!precos_ && !id_.juncao.isEmpty() && !naLista_.isEmpty())
            return numaJuncao();
        AchadoVerificacao a{tabela_, orfas(), 0};
        if (precos_)
            return a;
        if (id_.juncao.isEmpty())
            a.faltam = faltamSemChave();
        else if (naLista_.isEmpty())
            a.faltam = faltamPorChave();
        return a;
    }

private:
    // A key of one whole-number column: the run's keys come back as a list too, and one plain scan of the table probes
    // both lists, which costs less than joining it to the keys unfolded from the journal. Past a bound the list would
    // cost the tool's memory, and none is answered: a join is taken instead.
    std::optional<AchadoVerificacao> porListaDeChaves()
    {
        static const QStringList inteiros = {QStringLiteral("smallint"), QStringLiteral("integer"), QStringLiteral("bigint")};
        if (precos_ || naLista_.isEmpty() || id_.colunas.size() != 1 || !inteiros.contains(id_.colunas.first().tipo))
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
            QStringLiteral("select count(*) filter (where %2) as orfas, count(*) filter (where t.%3 = any($1::%4[])) as achadas,"
                           " cardinality($1::%4[]) as chaves from %1 t")
                .arg(tabela_, naLista_, col.identificador, col.tipo),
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

    qint64 orfas()
    {
        const dados::Resultado r = naLista_.isEmpty()
            ? c_.executa(QStringLiteral("select count(*) as orfas from %1 t join (select distinct unnest($1::bigint[]) as cod) d"
                                        " on t.codmer = d.cod")
                             .arg(tabela_),
                         {apagados_})
            : c_.executa(QStringLiteral("select count(*) as orfas from %1 t where %2").arg(tabela_, naLista_));
        return r.inteiro(0, QStringLiteral("orfas"));
    }

    // Equal rows are interchangeable: a content journalled n times must be there n times among the survivors' rows.
    qint64 faltamSemChave()
    {
        return c_
            .executa(QStringLiteral("with j as (select k.linha as chave, count(*) n from %2 group by k.linha),"
                                    " a as (select to_jsonb(t) chave, count(*) n from %1 t where t.codmer in"
                                    "  (select sobrevivente from %3 where rodada = $1) group by 1)"
                                    " select coalesce(sum(j.n - coalesce(a.n, 0)), 0) as faltam from j left join a using (chave)"
                                    " where j.n > coalesce(a.n, 0)")
                         .arg(tabela_, repontadas_.arg(id_.desdobra), diario::Grupo),
                     p_)
            .inteiro(0, QStringLiteral("faltam"));
    }

    qint64 faltamPorChave()
    {
        return c_
            .executa(
                QStringLiteral("select count(*) as faltam from (select distinct %4 from %2 and not exists (select 1 from %1 t where %3)) x")
                    .arg(tabela_, repontadas_.arg(id_.desdobra), id_.juncaoK, id_.chaveK),
                p_)
            .inteiro(0, QStringLiteral("faltam"));
    }

    ConexaoPg& c_;
    const QString tabela_;
    const bool precos_;
    const QString repontadas_;
    const Parametros p_;
    const QString apagados_;
    Identidade id_;
    QString naLista_;
};

// Right after a run the journal's statistics still describe it empty, and its newest block ranges are not in its
// index yet: planned on those, the checks would probe each table once per journal row, or read the whole journal once
// per table. Neither is needed for a right answer, so a role that may not do them goes on without. Only the columns
// the plans filter on are sampled: the keys' arrays would cost most and tell the planner nothing.
void PreparaPlanos(ConexaoPg& c)
{
    for (const QString& preparo : {QStringLiteral("select brin_summarize_new_values('%1')").arg(diario::IndiceRepontado),
                                   QStringLiteral("analyze %1 (rodada, tabela, ordem)").arg(diario::Repontado)}) {
        try {
            c.executa(preparo);
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
        }
    }
}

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

ResultadoVerificacao Verifica(ConexaoPg& c, qint64 rodada, const std::optional<QList<qint64>>& grupos)
{
    // The groups looked at, as one more condition on each journal read (null: the whole run).
    const QVariant escopo = grupos ? QVariant(dados::ListaSql(*grupos)) : QVariant();
    PreparaPlanos(c);
    // Each table's check hashes one side of a join; spilled to disk, it would cost more than the scan.
    dados::Transacao leitura(c);
    c.executa(QStringLiteral("set local work_mem = '256MB'"));
    // Groups undone since, and the products the run deleted that are still gone: found once and handed to each
    // table's check as lists, which the server hashes (a subquery repeated per table would cost more than its scan).
    const QString desfeitos
        = Lista(c,
                QStringLiteral("select coalesce(array_agg(ordem), '{}') as lista from %1 where rodada = $1 and desfeito is not null"
                               " and ($2::bigint[] is null or ordem = any($2::bigint[]))")
                    .arg(diario::Grupo),
                {rodada, escopo});
    const QString apagados = Lista(c,
                                   QStringLiteral("select coalesce(array_agg(d.cod), '{}') as lista from %1 d"
                                                  " where d.rodada = $1 and d.ordem not in (select unnest($2::bigint[]))"
                                                  " and not exists (select 1 from mercador p where p.cod = d.cod)"
                                                  " and ($3::bigint[] is null or d.ordem = any($3::bigint[]))")
                                       .arg(diario::Produto),
                                   {rodada, desfeitos, escopo});
    const QString repontadas
        = QStringLiteral("%1 j %2 where j.rodada = $1 and j.tabela = $2 and j.ordem not in (select unnest($3::bigint[]))"
                         " and ($4::bigint[] is null or j.ordem = any($4::bigint[]))")
              .arg(diario::Repontado, QStringLiteral("%1"));
    QStringList tabelas = Regras::tabelasItens();
    tabelas << Regras::tabelaPrecos();
    ResultadoVerificacao resultado{true, {}, {}};
    for (const QString& tabela : tabelas) {
        if (!ExisteTabela(c, tabela))
            continue;
        const AchadoVerificacao a = VerificacaoTabela(c, tabela, repontadas, {rodada, tabela, desfeitos, escopo}, apagados).achado();
        if (a.orfas > 0 || a.faltam > 0)
            resultado.achados << a;
    }
    resultado.achados << ForaDaLista(c, apagados);
    leitura.commit();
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
