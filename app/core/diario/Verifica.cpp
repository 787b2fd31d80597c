#include "app/core/diario/Verifica.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>

using regras::AchadoVerificacao;
using regras::ComEfeito;
using regras::Regras;
using regras::ResultadoVerificacao;
using regras::TabelaLigada;
using regras::TabelasLigadas;

using dados::ConexaoPg;
using dados::Parametros;

namespace diario {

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
    dados::Comando sql(QStringLiteral("select to_regclass(:tabela) is not null as existe"));
    sql.valor(QStringLiteral("tabela"), tabela);
    return c.executa(sql).booleano(0, QStringLiteral("existe"));
}

// Which of the run's journal rows the check looks at: those of one table, of the groups not undone, within the scope.
struct Escopo {
    qint64 rodada;
    QString desfeitos; // the groups undone since, as an array literal
    QVariant grupos; // the groups looked at as an array literal; null: the whole run
};

// The run's journalled rows of `tabela` (alias j), `desdobra` joined to each (an unfolding of its arrays, a join).
dados::Comando Repontadas(const Escopo& e, const QString& tabela, const QString& desdobra = {})
{
    dados::Comando sql(QStringLiteral(R"(:repontado j :desdobra
 where j.rodada = :rodada
   and j.tabela = :tabela :desfeitos
   and (:grupos::bigint[] is null or j.ordem = any(:grupos::bigint[])))"));
    sql.trecho(QStringLiteral("repontado"), diario::Repontado).trecho(QStringLiteral("desdobra"), desdobra);
    sql.valor(QStringLiteral("rodada"), e.rodada).valor(QStringLiteral("tabela"), tabela);
    sql.valor(QStringLiteral("grupos"), e.grupos);
    // Right after a run none is undone, and the test would keep the statement from being shared among workers.
    dados::Comando desfeitos(QStringLiteral("and j.ordem not in (select unnest(:desfeitos::bigint[]))"));
    desfeitos.valor(QStringLiteral("desfeitos"), e.desfeitos);
    sql.trecho(QStringLiteral("desfeitos"), e.desfeitos == u"{}" ? dados::Comando(QString()) : desfeitos);
    return sql;
}

// The codes of a list ("{1,2,3}") as a test of `t.codmer`: a constant the server hashes when codmer has the type of
// mercador's code, a join to the unfolded list otherwise.
QString NaLista(const dados::Servidor& servidor, const QString& tipo, const QString& lista)
{
    if (tipo.isEmpty())
        return QStringLiteral("t.codmer in (select u from unnest('") + lista + QStringLiteral("'::bigint[]) u)");
    return servidor.emConstantes(QStringLiteral("t.codmer"), lista.mid(1, lista.size() - 2), tipo);
}

// One table's check, each in one scan of the table. `escopo` says which of the run's journalled rows of it count;
// `apagados` lists the products the run deleted that are still gone; `linhas`, for a table the run journalled by hash,
// the columns of the hash.
class VerificacaoTabela {
public:
    VerificacaoTabela(ConexaoPg& c, const QString& tabela, const Escopo& escopo, const QString& apagados,
                      std::optional<ColunasLinha> linhas)
        : c_(c), tabela_(tabela), precos_(tabela == Regras::tabelaPrecos()), escopo_(escopo), linhas_(std::move(linhas))
    {
        if (!precos_ && !linhas_)
            id_ = IdentidadeDe(c_, tabela_);
        // The list is the side hashed, and each row costs one probe.
        const dados::Resultado tipo = c_.executa(Regras::consultaTipoCodmer(tabela_));
        tipo_ = tipo.linhas() > 0 ? tipo.texto(0, 0) : QString();
        naLista_ = NaLista(c_.servidor(), tipo_, apagados);
    }

    AchadoVerificacao achado()
    {
        if (linhas_)
            return porAssinatura();
        // An older journal's whole rows that no longer fit the table were left unhashed: they cannot be named.
        if (precos_ || id_.juncao.isEmpty())
            return {.tabela = tabela_, .orfas = orfas()};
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
        dados::Comando quantas(QStringLiteral("select coalesce(sum(cardinality(j.codmers)), 0) as linhas from :repontadas"));
        quantas.trecho(QStringLiteral("repontadas"), Repontadas(escopo_, tabela_));
        if (c_.executa(quantas).inteiro(0, QStringLiteral("linhas")) > ChavesNaLista)
            return std::nullopt;
        // Read as the text of the journal's arrays: unfolding them and sorting out repeats costs the server more than
        // the tool.
        dados::Comando lidas(
            QStringLiteral(R"(select coalesce(string_agg(trim(both '[]' from (j.chaves->:coluna)::text), ','), '') as chaves
  from :repontadas)"));
        lidas.trecho(QStringLiteral("coluna"), col.literal).trecho(QStringLiteral("repontadas"), Repontadas(escopo_, tabela_));
        const std::optional<QString> chaves = ListaSemRepetidos(c_.executa(lidas).texto(0, QStringLiteral("chaves")));
        if (!chaves)
            return std::nullopt;
        // A parameter of a statement planned once is folded in as a constant, which the server hashes.
        dados::Comando sql(QStringLiteral(R"(select count(*) filter (where :orfa) as orfas,
       count(*) filter (where :achada) as achadas,
       cardinality(:chaves) as chaves
  from :tabela t)"));
        const QString lista = sql.valor(*chaves) + QStringLiteral("::") + col.tipo + QStringLiteral("[]");
        sql.trecho(QStringLiteral("chaves"), lista).trecho(QStringLiteral("tabela"), tabela_).trecho(QStringLiteral("orfa"), naLista_);
        sql.trecho(QStringLiteral("achada"), c_.servidor().emParametro(QStringLiteral("t.") + col.identificador, lista));
        const dados::Resultado r = c_.executa(sql);
        const QString orfas = QStringLiteral("orfas"), achadas = QStringLiteral("achadas"), todas = QStringLiteral("chaves");
        return AchadoVerificacao{.tabela = tabela_, .orfas = r.inteiro(0, orfas), .faltam = r.inteiro(0, todas) - r.inteiro(0, achadas)};
    }

    // One scan of the table answers both, its rows probing the run's keys (hashed: there are fewer of them) and the
    // list; a key no row matched is a row gone.
    AchadoVerificacao numaJuncao()
    {
        dados::Comando sql(QStringLiteral(R"(select count(*) filter (where :orfa) as orfas,
       count(*) filter (where t.ctid is null) as faltam
  from :tabela t
  full join (select distinct :chave from :repontadas) k on :juncao)"));
        sql.trecho(QStringLiteral("orfa"), naLista_)
            .trecho(QStringLiteral("tabela"), tabela_)
            .trecho(QStringLiteral("chave"), id_.chaveTipada);
        sql.trecho(QStringLiteral("repontadas"), Repontadas(escopo_, tabela_, id_.desdobra))
            .trecho(QStringLiteral("juncao"), id_.juncaoTipada);
        const dados::Resultado r = c_.executa(sql);
        return {.tabela = tabela_, .orfas = r.inteiro(0, QStringLiteral("orfas")), .faltam = r.inteiro(0, QStringLiteral("faltam"))};
    }

    // Equal rows are interchangeable: a hash journalled n times for a survivor must be there n times among its rows.
    // Only the survivors with a row not where the run left it are counted so; the rows on deleted products are counted
    // in the same scan of the table.
    AchadoVerificacao porAssinatura()
    {
        // A column of the hash dropped or retyped since: the rows cannot be named (the undo says which column).
        if (!ColunaMudada(*linhas_, ColunasDaLinha(c_, tabela_)).isEmpty())
            return {.tabela = tabela_, .orfas = orfas()};
        const QString soltos = sobreviventesForaDoLugar();
        if (soltos == u"{}")
            return {.tabela = tabela_, .orfas = orfas()};
        dados::Comando sql(QStringLiteral(R"(with x as :materializada (
         select :orfa as orfa, t.codmer as produto, case when :sobrevivente then :assinatura end as h
           from :tabela t
          where :orfa or :sobrevivente),
     a as (select produto, h, count(*) as n from x where h is not null group by 1, 2),
     j as (select g.sobrevivente as produto, k.h, count(*) as n from :repontadas group by 1, 2)
select (select count(*) from x where orfa) as orfas,
       (select coalesce(sum(j.n - coalesce(a.n, 0)), 0)
          from j left join a using (produto, h)
         where j.n > coalesce(a.n, 0)) as faltam)"));
        sql.trecho(QStringLiteral("materializada"), c_.servidor().materializada()).trecho(QStringLiteral("orfa"), naLista_);
        sql.trecho(QStringLiteral("sobrevivente"), NaLista(c_.servidor(), tipo_, soltos))
            .trecho(QStringLiteral("assinatura"), Assinatura(*linhas_, QStringLiteral("t")));
        sql.trecho(QStringLiteral("tabela"), tabela_);
        // Only those survivors' journalled rows: the others' were all found, and their rows are not counted above.
        const QString grupos = QStringLiteral("join ") + diario::Grupo
            + QStringLiteral(" g on g.rodada = j.rodada and g.ordem = j.ordem and g.sobrevivente in (select unnest('") + soltos
            + QStringLiteral("'::bigint[])) ");
        sql.trecho(QStringLiteral("repontadas"), Repontadas(escopo_, tabela_, grupos + DesdobraAssinaturas(QStringLiteral("j"), *linhas_)));
        const dados::Resultado r = c_.executa(sql);
        return {.tabela = tabela_, .orfas = r.inteiro(0, QStringLiteral("orfas")), .faltam = r.inteiro(0, QStringLiteral("faltam"))};
    }

    // The survivors, as an array literal, of the journalled rows that are not where the run left them: at the row's
    // address in the table's own file, the very version the run wrote (its transaction), on the survivor. That
    // version is the row the journal hashed, and a survivor all of whose rows are there has as many of each as the
    // journal says. Left to the count: rows of a journal without addresses, of a table rewritten since or of one
    // inheriting from it, and rows changed or moved since. Each row is looked up at its address, as the undo does;
    // before 12 they are fetched by their list and matched in order.
    QString sobreviventesForaDoLugar()
    {
        // Unfolded beside the codes, a journal row without addresses still gives its rows, with none.
        dados::Comando sql(QStringLiteral(R"(with p as (
         select g.sobrevivente, j.arquivo, j.transacao, k.endereco
           from :repontadas)
select coalesce(array_agg(distinct p.sobrevivente), '{}') as lista
  from p
  left join only :tabela t
    on p.arquivo = pg_relation_filenode(:regclass::regclass)
   and t.ctid = p.endereco
   and t.xmin = p.transacao :porLista
 where t.ctid is null
    or t.codmer is distinct from p.sobrevivente)"));
        sql.trecho(QStringLiteral("repontadas"),
                   Repontadas(escopo_, tabela_,
                              QStringLiteral("join ") + diario::Grupo
                                  + QStringLiteral(
                                      " g using (rodada, ordem) cross join lateral unnest(j.linhas, j.codmers) as k(endereco, codmer)")));
        sql.trecho(QStringLiteral("tabela"), tabela_).valor(QStringLiteral("regclass"), tabela_);
        const bool busca = c_.servidor().juntaPorEndereco();
        sql.trecho(QStringLiteral("porLista"),
                   busca ? QString() : QStringLiteral("and t.ctid = any(array(select p.endereco from p where p.endereco is not null))"));
        // Hashed or merged, the join would read the whole table for the rows it looks up. Shared among as many of the
        // server's workers as its own setting gives one statement.
        dados::Ajustes ajustes = busca ? dados::Ajustes{{QStringLiteral("enable_hashjoin"), QStringLiteral("off")},
                                                        {QStringLiteral("enable_mergejoin"), QStringLiteral("off")},
                                                        {QStringLiteral("enable_memoize"), QStringLiteral("off")}}
                                       : c_.servidor().enderecosOrdenados();
        QString lista;
        dados::ComAjustes(c_, ajustes << dados::LeituraRepartida(c_, 0),
                          [&] { lista = c_.executa(sql).texto(0, QStringLiteral("lista")); });
        return lista;
    }

    qint64 orfas()
    {
        dados::Comando sql(QStringLiteral("select count(*) as orfas from :tabela t where :orfa"));
        sql.trecho(QStringLiteral("tabela"), tabela_).trecho(QStringLiteral("orfa"), naLista_);
        qint64 n = 0;
        dados::ComAjustes(c_, dados::LeituraRepartida(c_, 0), [&] { n = c_.executa(sql).inteiro(0, QStringLiteral("orfas")); });
        return n;
    }

    ConexaoPg& c_;
    const QString tabela_;
    const bool precos_;
    const Escopo escopo_;
    const std::optional<ColunasLinha> linhas_;
    Identidade id_;
    QString tipo_;
    QString naLista_;
};

// The tables with a codmer the run leaves alone: their rows that point at the deleted products, per table. A table the
// role may not read is passed over; the others are still counted.
QList<AchadoVerificacao> ForaDaLista(ConexaoPg& c, const QString& apagados)
{
    QList<AchadoVerificacao> achados;
    for (const TabelaLigada& t : ComEfeito(TabelasLigadas(c), TabelaLigada::Efeito::Nenhum)) {
        dados::Comando sql(QStringLiteral("select count(*) as orfas :deProdutos"));
        sql.trecho(QStringLiteral("deProdutos"),
                   t.deProdutos(QStringLiteral("in (select unnest(") + sql.valor(apagados) + QStringLiteral("::bigint[]))")));
        const std::optional<qint64> orfas = dados::TentaNoPonto(c, [&] { return c.executa(sql).inteiro(0, QStringLiteral("orfas")); });
        if (orfas.value_or(0) > 0)
            achados << AchadoVerificacao{.tabela = t.nome, .orfas = *orfas, .foraDaLista = true};
    }
    return achados;
}

} // namespace

// Right after a run the journal's statistics still describe it empty, and its newest block ranges are not in its
// index yet: planned on those, the check and the undo would probe a table once per journal row, or read the whole
// journal once per table. Neither is needed for a right answer, so a role that may not do them goes on without. Only
// the columns the plans filter on are sampled: the keys' arrays would cost most and tell the planner nothing.
void PreparaPlanos(ConexaoPg& c)
{
    const std::pair<const char*, QString> preparos[]
        = {{"select brin_summarize_new_values(:tabela)", QStringLiteral("'") + diario::IndiceRepontado + QStringLiteral("'")},
           {"analyze :tabela (rodada, tabela, ordem)", diario::Repontado},
           {"analyze :tabela (rodada, ordem, sobrevivente)", diario::Grupo},
           // Left out, the extra barcodes' undo on a store whose mercodbar has no index on codmer planned a nested loop
           // over every pair: a minute instead of four seconds.
           {"analyze :tabela (rodada, ordem)", diario::CodigoExtra},
           {"analyze :tabela (rodada, ordem, cod)", diario::Produto},
           {"analyze :tabela (rodada, ordem)", diario::Preco},
           {"analyze :tabela (rodada, ordem)", diario::Cascata}};
    for (const auto& [modelo, tabela] : preparos) {
        dados::Comando preparo(QString::fromLatin1(modelo));
        preparo.trecho(QStringLiteral("tabela"), tabela);
        try {
            c.executa(preparo);
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
        }
    }
}

namespace {

// Groups undone since and the products the run deleted that are still gone (of the groups in `escopo`): found once and handed to each table's check as lists, which the server hashes (a
// subquery repeated per table would cost more than its scan).
struct ListasDaRodada {
    QString desfeitos;
    QString apagados;
};

ListasDaRodada LeListas(ConexaoPg& c, qint64 rodada, const QVariant& escopo)
{
    // The statement with the journal tables it names, its run and scope filled, its array read back as text.
    const QPair<QString, QString> grupo{QStringLiteral("grupo"), diario::Grupo}, produto{QStringLiteral("produto"), diario::Produto};
    const auto lista = [&](const QString& modelo, const QList<QPair<QString, QString>>& tabelas) {
        dados::Comando sql(modelo);
        for (const auto& [slot, tabela] : tabelas)
            sql.trecho(slot, tabela);
        sql.valor(QStringLiteral("rodada"), rodada).valor(QStringLiteral("grupos"), escopo);
        return c.executa(sql).texto(0, QStringLiteral("lista"));
    };
    ListasDaRodada l;
    l.desfeitos = lista(QStringLiteral(R"(select coalesce(array_agg(ordem), '{}') as lista
  from :grupo
 where rodada = :rodada
   and desfeito is not null
   and (:grupos::bigint[] is null or ordem = any(:grupos::bigint[])))"),
                        {grupo});
    // Those of undone groups too: a product the undo gave back must be there under its own code, and a row pointing
    // at one that is not points at nothing.
    l.apagados = lista(QStringLiteral(R"(select coalesce(array_agg(d.cod), '{}') as lista
  from :produto d
 where d.rodada = :rodada
   and not exists (select 1 from mercador p where p.cod = d.cod)
   and (:grupos::bigint[] is null or d.ordem = any(:grupos::bigint[])))"),
                       {produto});
    return l;
}

// The products of undone groups that the undo did not give back.
qint64 NaoVoltaram(ConexaoPg& c, qint64 rodada, const QString& desfeitos)
{
    dados::Comando sql(QStringLiteral(R"(select count(*)
  from :produtos d
 where d.rodada = :rodada
   and d.ordem in (select unnest(:desfeitos::bigint[]))
   and not exists (select 1 from mercador p where p.cod = d.cod))"));
    sql.trecho(QStringLiteral("produtos"), diario::Produto)
        .valor(QStringLiteral("rodada"), rodada)
        .valor(QStringLiteral("desfeitos"), desfeitos);
    return c.executa(sql).inteiro(0, 0);
}

} // namespace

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
    const QMap<QString, ColunasLinha> porAssinatura = ColunasDoDiario(c, rodada);
    const auto [desfeitos, apagados] = LeListas(c, rodada, escopo);
    const Escopo escopoDasTabelas{rodada, desfeitos, escopo};
    QStringList tabelas = regras::loja::TabelasRepontadas();
    tabelas << Regras::tabelaPrecos();
    ResultadoVerificacao resultado{true, {}, {}};
    const qint64 naoVoltaram = NaoVoltaram(c, rodada, desfeitos);
    if (naoVoltaram > 0) {
        AchadoVerificacao a{.tabela = regras::loja::Produtos};
        a.naoVoltaram = naoVoltaram;
        resultado.achados << a;
    }
    for (const QString& tabela : tabelas) {
        if (!ExisteTabela(c, tabela))
            continue;
        const auto linhas = porAssinatura.constFind(tabela.toLower());
        const AchadoVerificacao a = VerificacaoTabela(c, tabela, escopoDasTabelas, apagados,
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
        dados::Comando sql(
            QStringLiteral("update :rodadas set verificacao_em = clock_timestamp(), verificacao_achados = :achados where id = :rodada"));
        sql.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("rodada"), rodada);
        sql.valor(QStringLiteral("achados"), v.feita ? QVariant(qint64(v.achados.size())) : QVariant());
        c.executa(sql);
        t.commit();
    } catch (const dados::ErroBanco&) {
    }
}

} // namespace diario
