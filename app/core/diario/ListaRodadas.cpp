/*
 * Turns the journal's tables into the lists and counts a technician sees, and supplies the SQL
 * that keeps each run's stored counts. Listing the runs takes the counts from the run's row, or
 * recounts them from the groups and deleted products where the row lacks them; one set of recount
 * expressions serves both that and the update that stores them. The group queries share one
 * reader, which each caller hands its own filter, order and limit. ListaRodadas and GruposDaRodada
 * ask ExisteDiario first; the other queries here need the journal's tables to be in place already.
 */
#include "app/core/diario/ListaRodadas.h"

#include "app/core/diario/Esquema.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"

#include <limits>

using regras::Regras;

using dados::ConexaoPg;

namespace diario {

namespace {

// Fills what the run's row says directly; the counts and the state stay at their defaults until
// Contagens is called on the result. The names read here must match the column aliases in the
// statement of ListaRodadas, which also formats the times as text.
RodadaDiario RodadaDe(const dados::Resultado& r, int i)
{
    RodadaDiario d;
    d.id = r.inteiro(i, QStringLiteral("id"));
    d.inicio = r.texto(i, QStringLiteral("inicio"));
    d.fim = r.texto(i, QStringLiteral("fim"));
    d.usuarioBanco = r.texto(i, QStringLiteral("usuario_banco"));
    d.usuarioSistema = r.texto(i, QStringLiteral("usuario_sistema"));
    d.maquina = r.texto(i, QStringLiteral("maquina"));
    d.versao = r.texto(i, QStringLiteral("versao_programa"));
    d.codbar = r.texto(i, QStringLiteral("codbar"));
    d.tirarCores = r.booleano(i, QStringLiteral("tirar_cores"));
    d.tirarTamanhos = r.booleano(i, QStringLiteral("tirar_tamanhos"));
    d.soParecidos = r.booleano(i, QStringLiteral("so_parecidos"));
    d.codigosEquivalentes = r.booleano(i, QStringLiteral("codigos_equivalentes"));
    d.desfecho = r.texto(i, QStringLiteral("desfecho"));
    d.mensagem = r.texto(i, QStringLiteral("mensagem"));
    d.verificacaoEm = r.texto(i, QStringLiteral("verificacao_em"));
    // Null becomes -1, so that a check that did not finish stays apart from one that found nothing
    // (0).
    d.verificacaoAchados = r.nulo(i, QStringLiteral("verificacao_achados")) ? -1 : r.inteiro(i, QStringLiteral("verificacao_achados"));
    return d;
}

// The run's counts from row `i` of `r`, and the state they make.
void Contagens(RodadaDiario& d, const dados::Resultado& r, int i)
{
    d.mesclados = r.inteiro(i, QStringLiteral("mesclados"));
    d.desfeitos = r.inteiro(i, QStringLiteral("desfeitos"));
    d.grupos = r.inteiro(i, QStringLiteral("grupos"));
    d.gruposDesfeitos = r.inteiro(i, QStringLiteral("grupos_desfeitos"));
    // Judged by all journalled groups, not only the merged ones: of 5 groups, 0 undone is applied,
    // 2 is partly undone, 5 is undone. The zero test comes first, so a run with no groups at all
    // (0 of 0) counts as applied.
    d.estado = d.gruposDesfeitos == 0 ? EstadoAplicada : d.gruposDesfeitos == d.grupos ? EstadoDesfeita : EstadoDesfeitaEmParte;
}

// The group has duplicates: the journal kept its deleted products.
QString Mesclado()
{
    // Refers to alias g, so it fits only a statement that reads the group table under that name.
    // It binds no values, which is why its plain text is enough.
    dados::Comando sql(QStringLiteral("exists (select 1 from :produtos p where p.rodada = g.rodada and p.ordem = g.ordem)"));
    return sql.trecho(QStringLiteral("produtos"), diario::Produto).texto();
}

// The barcode contains `texto`, or that is empty: bytes against bytes, never a pattern.
dados::Comando Contem(const QString& texto)
{
    // An empty search is bound as null, which makes the test true for every group; the cast gives
    // the parameter a type that `is null` alone would not. With strpos a typed `%` or `_` matches
    // only itself. The outer parentheses keep the `or` from escaping the conditions joined to it.
    dados::Comando sql(QStringLiteral("(:contem::text is null or strpos(g.codbar, :contem) > 0)"));
    return sql.valor(QStringLiteral("contem"), texto.isEmpty() ? QVariant() : QVariant(texto));
}

// The merged groups of run `rodada` that `onde` picks and orders (alias g; it may end in a limit), each with its
// deleted codes and its survivor's description as the store has it now, read only for the groups picked.
QList<GrupoDiario> LeGrupos(ConexaoPg& c, qint64 rodada, const dados::Comando& onde)
{
    // `onde` stands last in the inner select so that it can carry its own order and limit, and the
    // subselects then run for the picked groups alone. An `or` at its top level would need
    // parentheses, or it would let in groups of other runs. The outer order is repeated because
    // the inner one does not bind the final result.
    dados::Comando sql(QStringLiteral(R"(with g as (select g.* from :grupos g where g.rodada = :rodada and :mesclado and :onde)
select g.ordem, g.codbar, g.codpad, g.codtam, g.sobrevivente,
       (select string_agg(p.cod::text, ',' order by p.cod) from :produtos p where p.rodada = g.rodada and p.ordem = g.ordem) as duplicados,
       g.desfeito is not null as desfeito,
       (select s.mer from mercador s where s.cod = g.sobrevivente) as descricao
  from g
 order by g.ordem)"));
    sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("produtos"), diario::Produto);
    sql.valor(QStringLiteral("rodada"), rodada).trecho(QStringLiteral("mesclado"), Mesclado()).trecho(QStringLiteral("onde"), onde);
    const dados::Resultado r = c.executa(sql);
    QList<GrupoDiario> grupos;
    grupos.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        grupos << GrupoDiario{.ordem = r.inteiro(i, QStringLiteral("ordem")),
                              .codbar = r.texto(i, QStringLiteral("codbar")),
                              .cor = r.texto(i, QStringLiteral("codpad")),
                              .tamanho = r.texto(i, QStringLiteral("codtam")),
                              .sobrevivente = r.inteiro(i, QStringLiteral("sobrevivente")),
                              .duplicados = r.texto(i, QStringLiteral("duplicados")),
                              .descricao = r.texto(i, QStringLiteral("descricao")),
                              .desfeito = r.booleano(i, QStringLiteral("desfeito"))};
    return grupos;
}

// `coluna` is both the column in the run's row and the alias of a live count; `recontagem` is a
// parenthesised subselect that fits either place.
struct ContagemGuardada {
    QString coluna;
    QString recontagem;
};

// Each count a run's row keeps, recounted for the run `rodada` (an SQL expression).
QList<ContagemGuardada> ContagensGuardadas(const QString& rodada)
{
    const QString grupo = QStringLiteral("grupo"), produto = QStringLiteral("produto");
    const auto conta = [&](const QString& modelo, const QStringList& tabelas) {
        dados::Comando sql(modelo);
        // The run is spliced in as SQL, not bound, so a column or a placeholder both work. An
        // unqualified name that the group or product table also has would be taken as theirs
        // inside the subselects.
        sql.trecho(QStringLiteral("rodada"), rodada);
        if (tabelas.contains(grupo))
            sql.trecho(grupo, diario::Grupo);
        if (tabelas.contains(produto))
            sql.trecho(produto, diario::Produto);
        return sql.texto();
    };
    // Take three groups: the first with two deleted products, the second with one, the third with
    // none, and the first and third undone. That gives grupos 3, mesclados 2 (distinct groups, not
    // the three product rows), desfeitos 1 and grupos_desfeitos 2.
    return {
        {QStringLiteral("grupos"), conta(QStringLiteral("(select count(*) from :grupo g where g.rodada = :rodada)"), {grupo})},
        {QStringLiteral("mesclados"),
         conta(QStringLiteral("(select count(distinct p.ordem) from :produto p where p.rodada = :rodada)"), {produto})},
        {QStringLiteral("desfeitos"),
         conta(QStringLiteral(R"((select count(distinct p.ordem)
   from :produto p
   join :grupo g using (rodada, ordem)
  where p.rodada = :rodada and g.desfeito is not null))"),
               {grupo, produto})},
        {QStringLiteral("grupos_desfeitos"),
         conta(QStringLiteral("(select count(*) from :grupo g where g.rodada = :rodada and g.desfeito is not null)"), {grupo})},
    };
}

} // namespace

// Gives `grupos = (select ...), mesclados = (select ...)` and so on, ready to follow `set`.
QString Recontagem(const QString& rodada)
{
    QStringList contagens;
    for (const ContagemGuardada& g : ContagensGuardadas(rodada))
        contagens << g.coluna + QStringLiteral(" = ") + g.recontagem;
    return contagens.join(QStringLiteral(", "));
}

// Adds to the kept counts instead of recounting, so the caller must pass only groups newly marked
// undone; passing the same ones twice counts them twice. With 2 and 1 kept, a call with 3 groups,
// 2 of them merged, leaves 5 and 3.
void SomaDesfeitos(ConexaoPg& c, qint64 rodada, qint64 grupos, qint64 mesclados)
{
    if (grupos == 0)
        return;
    dados::Comando sql(QStringLiteral(R"(update :rodadas
   set grupos_desfeitos = grupos_desfeitos + :grupos, desfeitos = desfeitos + :mesclados
 where id = :rodada and grupos_desfeitos is not null and desfeitos is not null)"));
    sql.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("rodada"), rodada);
    sql.valor(QStringLiteral("grupos"), grupos).valor(QStringLiteral("mesclados"), mesclados);
    c.executa(sql);
}

namespace {

// The counts of run `id`, which never closed, counted live for it alone. (In the listing's statement, the recounts'
// cost, though never run, would have the server compile it first.)
dados::Resultado ContaAoVivo(ConexaoPg& c, qint64 id)
{
    dados::Comando sql(QStringLiteral("select :recontagens"));
    // Binds the id and keeps its placeholder, which the recounts then use as their run expression.
    const QString rodada = sql.valor(id);
    QStringList recontagens;
    // The aliases are the row's own column names, so Contagens reads this result just as it reads
    // the listing. With no `from`, the statement gives exactly one row, and a count over nothing
    // is 0, not null.
    for (const ContagemGuardada& g : ContagensGuardadas(rodada))
        recontagens << g.recontagem + QStringLiteral(" as ") + g.coluna;
    sql.trecho(QStringLiteral("recontagens"), recontagens.join(QStringLiteral(", ")));
    return c.executa(sql);
}

} // namespace

QList<RodadaDiario> ListaRodadas(ConexaoPg& c)
{
    QList<RodadaDiario> rodadas;
    // This call also converts an older journal, so it must come before the select that names the
    // present columns.
    if (!ExisteDiario(c))
        return rodadas;
    // One missing count is enough to set sem_contagens, so kept and live counts are never mixed
    // within a run. Each such run costs one more statement.
    dados::Comando sql(
        QStringLiteral(R"(select r.id, to_char(r.inicio, 'DD/MM/YYYY HH24:MI:SS') as inicio, to_char(r.fim, 'DD/MM/YYYY HH24:MI:SS') as fim,
       r.usuario_banco, r.usuario_sistema, r.maquina, r.versao_programa, r.codbar, r.tirar_cores, r.tirar_tamanhos,
       r.so_parecidos, r.codigos_equivalentes, r.desfecho, r.mensagem,
       to_char(r.verificacao_em, 'DD/MM/YYYY HH24:MI:SS') as verificacao_em, r.verificacao_achados,
       r.grupos, r.mesclados, r.desfeitos, r.grupos_desfeitos,
       r.grupos_desfeitos is null or r.desfeitos is null or r.grupos is null or r.mesclados is null as sem_contagens
  from :rodadas r
 order by r.id desc)"));
    const dados::Resultado r = c.executa(sql.trecho(QStringLiteral("rodadas"), diario::Rodada));
    for (int i = 0; i < r.linhas(); ++i) {
        RodadaDiario d = RodadaDe(r, i);
        // A run that never closed has no counts of its own.
        if (r.booleano(i, QStringLiteral("sem_contagens")))
            Contagens(d, ContaAoVivo(c, d.id), 0);
        else
            Contagens(d, r, i);
        rodadas << d;
    }
    return rodadas;
}

ContagemRodada ContaRodada(ConexaoPg& c, qint64 rodada, bool aposParada)
{
    // The filter's value after the run, as the survivor update writes it.
    QString filtro = QStringLiteral("0");
    // Takes the value from the rules that define the survivor's columns, so the count follows them
    // if they change; 0 stands only when no rule names the filter.
    for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
        if (col.coluna == QStringLiteral("filtro"))
            filtro = col.valor;
    // `is distinct from` also counts a filter that was null before the run, where `<>` would drop
    // it. With 0 as the new value, an old 5 or null counts and an old 0 does not. The parentheses
    // make the cast cover the whole expression. Groups without duplicates are counted too.
    dados::Comando sql(QStringLiteral(R"(select (select count(*) from :precos where rodada = :rodada) as precos,
       (select count(*) from :grupos where rodada = :rodada and :antes is distinct from (:filtro)::text) as filtros)"));
    sql.trecho(QStringLiteral("precos"), diario::Preco).trecho(QStringLiteral("grupos"), diario::Grupo);
    sql.trecho(QStringLiteral("antes"), diario::Antes(QStringLiteral("filtro"))).trecho(QStringLiteral("filtro"), filtro);
    sql.valor(QStringLiteral("rodada"), rodada);
    const dados::Resultado r = aposParada ? c.registra(sql.texto(), sql.parametros()) : c.executa(sql);
    return {.precos = r.inteiro(0, QStringLiteral("precos")), .filtros = r.inteiro(0, QStringLiteral("filtros"))};
}

QList<GrupoDiario> GruposDaRodada(ConexaoPg& c, qint64 rodada)
{
    if (!ExisteDiario(c))
        return {};
    // The whole run as a single page. Starting after 0 relies on groups being numbered from 1 up.
    return PaginaDeGrupos(c, rodada, {}, 0, std::numeric_limits<int>::max());
}

// Pages by the last number seen, not by an offset: of groups 1, 2, 4, 7, 9 with a limit of 2,
// passing 0 gives 1 and 2, passing 2 gives 4 and 7, passing 7 gives 9. Gaps in the numbers do no
// harm.
QList<GrupoDiario> PaginaDeGrupos(ConexaoPg& c, qint64 rodada, const QString& contem, qint64 depoisDe, int limite)
{
    dados::Comando onde(QStringLiteral("g.ordem > :depoisDe and :contem order by g.ordem limit :limite"));
    onde.valor(QStringLiteral("depoisDe"), depoisDe)
        .valor(QStringLiteral("limite"), limite)
        .trecho(QStringLiteral("contem"), Contem(contem));
    return LeGrupos(c, rodada, onde);
}

// Applies the same run, barcode and duplicates tests as the pages do; change them together, or the
// total stops matching the rows listed.
qint64 ContaGrupos(ConexaoPg& c, qint64 rodada, const QString& contem)
{
    dados::Comando sql(QStringLiteral("select count(*) as grupos from :grupos g where g.rodada = :rodada and :contem and :mesclado"));
    sql.trecho(QStringLiteral("grupos"), diario::Grupo).valor(QStringLiteral("rodada"), rodada);
    sql.trecho(QStringLiteral("contem"), Contem(contem)).trecho(QStringLiteral("mesclado"), Mesclado());
    return c.executa(sql).inteiro(0, QStringLiteral("grupos"));
}

QList<GrupoDiario> GruposDoCodbar(ConexaoPg& c, qint64 rodada, const QString& codbar)
{
    // Equality here, unlike the search by part of a barcode. LeGrupos adds the duplicates test, so
    // a group that only had its survivor changed is not returned.
    dados::Comando onde(QStringLiteral("g.codbar = :codbar and g.desfeito is null order by g.ordem"));
    return LeGrupos(c, rodada, onde.valor(QStringLiteral("codbar"), codbar));
}

} // namespace diario
