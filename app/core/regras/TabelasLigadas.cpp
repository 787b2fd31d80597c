#include "app/core/regras/TabelasLigadas.h"

#include "app/core/regras/Regras.h"

namespace regras {

namespace {

// Separates the column names of one foreign key in a result: no identifier holds it.
const QChar Separador = QChar(0x1f);

// The tables a run handles itself (products, prices, the re-pointed tables), as a text array literal.
QString Proprias()
{
    QStringList nomes = loja::TabelasRepontadas();
    nomes << loja::Produtos << Regras::tabelaPrecos();
    return u'{' + nomes.join(u',') + u'}';
}

// The tables the run re-points, likewise.
QString Itens() { return u'{' + loja::TabelasRepontadas().join(u',') + u'}'; }

// Names from the separated list of a result.
QStringList Colunas(const QString& texto) { return texto.split(Separador, Qt::SkipEmptyParts); }

// The letters are those of pg_constraint.confdeltype. Both "a" (no action) and "r" (restrict) end
// in Recusa, as does a letter not tested here.
TabelaLigada::Efeito EfeitoDe(const QString& acao)
{
    if (acao == u"c")
        return TabelaLigada::Efeito::Apaga;
    if (acao == u"n" || acao == u"d")
        return TabelaLigada::Efeito::Anula;
    return TabelaLigada::Efeito::Recusa;
}

// The table's columns of one foreign key, or the referenced ones, in the key's order.
QString ColunasDaChave(const QString& numeros, const QString& tabela)
{
    dados::Comando sql(QStringLiteral(R"((select string_agg(a.attname, chr(31) order by k.i)
          from unnest(con.:numeros) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = con.:tabela and a.attnum = k.n))"));
    return sql.trecho(QStringLiteral("numeros"), numeros).trecho(QStringLiteral("tabela"), tabela).texto();
}

// The tables of a text array that the store has, as a set of their oids.
QString TabelasDe(dados::Comando& sql, const QString& nomes)
{
    dados::Comando tabelas(QStringLiteral("(select x from unnest(:nomes::text[]) n, to_regclass(n) x where x is not null)"));
    return tabelas.trecho(QStringLiteral("nomes"), sql.valor(nomes)).texto();
}

} // namespace

// A quote inside the name is doubled: a"b becomes "a""b". The parameter is taken by value because
// replace changes it in place.
QString Identificador(QString nome) { return u'"' + nome.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

QString TabelaLigada::deProdutos(const QString& produtos, const QString& apagados) const
{
    if (efeito == Efeito::Nenhum) {
        dados::Comando sql(QStringLiteral("from :tabela t where t.codmer :produtos"));
        return sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("produtos"), produtos).texto();
    }
    QStringList juncao;
    for (qsizetype i = 0; i < colunas.size(); ++i) {
        dados::Comando par(QStringLiteral("t.:coluna = r.:referida"));
        juncao << par.nome(QStringLiteral("coluna"), colunas[i]).nome(QStringLiteral("referida"), referidas.value(i)).texto();
    }
    dados::Comando sql(QStringLiteral("from :tabela t join :referida r on :juncao where :produto :produtos:propria"));
    sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("referida"), referida);
    sql.trecho(QStringLiteral("juncao"), juncao.join(QStringLiteral(" and ")));
    // A price row belongs to the product its codmer names.
    sql.trecho(QStringLiteral("produto"), referida == loja::Produtos ? QStringLiteral("r.cod") : QStringLiteral("r.codmer"));
    sql.trecho(QStringLiteral("produtos"), produtos);
    // A null code is no product the run deletes.
    dados::Comando propria(QStringLiteral(" and not coalesce(t.:coluna :apagados, false)"));
    if (!produtoDaLinha.isEmpty())
        propria.nome(QStringLiteral("coluna"), produtoDaLinha).trecho(QStringLiteral("apagados"), apagados.isEmpty() ? produtos : apagados);
    return sql.trecho(QStringLiteral("propria"), produtoDaLinha.isEmpty() ? QString() : propria.texto()).texto();
}

namespace {

// The foreign keys to mercador or the price table, but those through a codmer the run moves (the item tables' and
// mercodbar's) or deletes by first (the price rows), which find nothing left to reach.
QList<TabelaLigada> PorChaves(dados::ConexaoPg& c)
{
    dados::Comando sql(QStringLiteral(R"(select con.conrelid::regclass::text as tabela, t.relname as nome, lower(r.relname) as referida,
       con.confdeltype as acao, :colunas as colunas, :referidas as referidas,
       con.conrelid = :mercador as de_produtos, con.conrelid = :precos as de_precos, con.conrelid in :proprias as propria
  from pg_constraint con
  join pg_class t on t.oid = con.conrelid
  join pg_class r on r.oid = con.confrelid
 where con.contype = 'f'
   and :restricaoPropria
   and r.oid in (:mercador, :precos)
   and not ((con.conrelid in :itens or con.conrelid = :precos and con.confrelid = :mercador)
            and exists (select 1
                          from unnest(con.conkey, con.confkey) k(n, f)
                          join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n
                          join pg_attribute b on b.attrelid = con.confrelid and b.attnum = k.f
                         where a.attname = 'codmer'
                           and b.attname = case when con.confrelid = :mercador then 'cod' else 'codmer' end))
 order by t.relname, con.conname)"));
    sql.trecho(QStringLiteral("proprias"), TabelasDe(sql, Proprias()));
    sql.trecho(QStringLiteral("itens"), TabelasDe(sql, Itens()));
    sql.trecho(QStringLiteral("mercador"), QStringLiteral("to_regclass('") + loja::Produtos + QStringLiteral("')"));
    sql.trecho(QStringLiteral("precos"), QStringLiteral("to_regclass('") + Regras::tabelaPrecos() + QStringLiteral("')"));
    sql.trecho(QStringLiteral("colunas"), ColunasDaChave(QStringLiteral("conkey"), QStringLiteral("conrelid")));
    sql.trecho(QStringLiteral("referidas"), ColunasDaChave(QStringLiteral("confkey"), QStringLiteral("confrelid")));
    sql.trecho(QStringLiteral("restricaoPropria"), c.servidor().restricaoPropria(QStringLiteral("con")));
    const dados::Resultado chaves = c.executa(sql);
    QList<TabelaLigada> tabelas;
    for (int i = 0; i < chaves.linhas(); ++i) {
        TabelaLigada t;
        t.tabela = chaves.texto(i, QStringLiteral("tabela"));
        t.nome = chaves.texto(i, QStringLiteral("nome"));
        t.referida = chaves.texto(i, QStringLiteral("referida"));
        t.efeito = EfeitoDe(chaves.texto(i, QStringLiteral("acao")));
        t.colunas = Colunas(chaves.texto(i, QStringLiteral("colunas")));
        t.referidas = Colunas(chaves.texto(i, QStringLiteral("referidas")));
        const bool deProdutos = chaves.booleano(i, QStringLiteral("de_produtos"));
        t.propria = chaves.booleano(i, QStringLiteral("propria"));
        t.padrao = chaves.texto(i, QStringLiteral("acao")) == u"d";
        // The price rows of the duplicates go before the duplicates, and a product pointing at another duplicate goes
        // in the same statement as it.
        if (chaves.booleano(i, QStringLiteral("de_precos")))
            t.produtoDaLinha = loja::Codmer;
        else if (deProdutos && t.referida == loja::Produtos)
            t.produtoDaLinha = QStringLiteral("cod");
        // Products the run does not merge would go, their items and prices left on nothing, and the cascade would go
        // on from them: the group stays as it is instead.
        if (deProdutos && t.efeito == TabelaLigada::Efeito::Apaga) {
            t.efeito = TabelaLigada::Efeito::Recusa;
            t.apagaProdutos = true;
        }
        tabelas << t;
    }
    return tabelas;
}

// The other tables with a whole-number codmer and no key on it: a codmer of another type is not a product's code, and a
// table that inherits from one of the run's has its rows moved with that table's.
QList<TabelaLigada> PorColunas(dados::ConexaoPg& c)
{
    dados::Comando sql(QStringLiteral(R"(select c.oid::regclass::text as tabela, c.relname as nome
  from pg_attribute a
  join pg_class c on c.oid = a.attrelid
  join pg_namespace n on n.oid = c.relnamespace
 where a.attname = 'codmer' and a.attnum > 0 and not a.attisdropped
   and c.relkind in ('r', 'p') and not c.relispartition and c.relpersistence <> 't'
   and a.atttypid in ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'numeric'::regtype)
   and n.nspname not in ('pg_catalog', 'information_schema', 'mesclagem') and n.nspname not like 'pg\_%'
   and c.oid not in :proprias
   and not exists (select 1 from pg_constraint f
                    where f.contype = 'f' and f.conrelid = c.oid and f.confrelid in (to_regclass('mercador'), to_regclass(:precos)))
   and c.oid not in (with recursive h(filha) as (select i.inhrelid from pg_inherits i where i.inhparent in :proprias
                                                 union
                                                 select i.inhrelid from pg_inherits i join h on i.inhparent = h.filha)
                     select filha from h)
 order by c.relname)"));
    sql.trecho(QStringLiteral("proprias"), TabelasDe(sql, Proprias()));
    sql.valor(QStringLiteral("precos"), Regras::tabelaPrecos());
    const dados::Resultado soltas = c.executa(sql);
    QList<TabelaLigada> tabelas;
    for (int i = 0; i < soltas.linhas(); ++i) {
        TabelaLigada t;
        t.tabela = soltas.texto(i, QStringLiteral("tabela"));
        t.nome = soltas.texto(i, QStringLiteral("nome"));
        t.referida = loja::Produtos;
        t.colunas = QStringList{loja::Codmer};
        t.referidas = QStringList{QStringLiteral("cod")};
        tabelas << t;
    }
    return tabelas;
}

} // namespace

QList<TabelaLigada> TabelasLigadas(dados::ConexaoPg& c) { return PorChaves(c) + PorColunas(c); }

// Keeps the order of the input; an effect that no table has gives an empty list.
QList<TabelaLigada> ComEfeito(const QList<TabelaLigada>& tabelas, TabelaLigada::Efeito efeito)
{
    QList<TabelaLigada> escolhidas;
    for (const TabelaLigada& t : tabelas)
        if (t.efeito == efeito)
            escolhidas << t;
    return escolhidas;
}

} // namespace regras
