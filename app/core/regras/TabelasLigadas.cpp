#include "app/core/regras/TabelasLigadas.h"

#include "app/core/regras/Regras.h"

namespace mesclagem {

namespace {

// Separates the column names of one foreign key in a result: no identifier holds it.
const QChar Separador = QChar(0x1f);

// The tables a run handles itself (products, prices, the re-pointed tables), as a text array literal.
QString Proprias()
{
    QStringList nomes = TabelasItens();
    nomes << QStringLiteral("mercador") << Regras::tabelaPrecos();
    return u'{' + nomes.join(u',') + u'}';
}

// The tables the run re-points, likewise.
QString Itens() { return u'{' + TabelasItens().join(u',') + u'}'; }

// Names from the separated list of a result.
QStringList Colunas(const QString& texto) { return texto.split(Separador, Qt::SkipEmptyParts); }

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
    return QStringLiteral("(select string_agg(a.attname, chr(31) order by k.i) from unnest(con.%1) with ordinality k(n, i)"
                          " join pg_attribute a on a.attrelid = con.%2 and a.attnum = k.n)")
        .arg(numeros, tabela);
}

} // namespace

QString Identificador(QString nome) { return u'"' + nome.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

QString TabelaLigada::deProdutos(const QString& produtos, const QString& apagados) const
{
    if (efeito == Efeito::Nenhum)
        return QStringLiteral("from %1 t where t.codmer %2").arg(tabela, produtos);
    QStringList juncao;
    for (qsizetype i = 0; i < colunas.size(); ++i)
        juncao << QStringLiteral("t.%1 = r.%2").arg(Identificador(colunas[i]), Identificador(referidas.value(i)));
    // A price row belongs to the product its codmer names.
    const QString produto = referida == u"mercador" ? QStringLiteral("r.cod") : QStringLiteral("r.codmer");
    // A null code is no product the run deletes.
    const QString propria = produtoDaLinha.isEmpty()
        ? QString()
        : QStringLiteral(" and not coalesce(t.%1 %2, false)").arg(Identificador(produtoDaLinha), apagados.isEmpty() ? produtos : apagados);
    return QStringLiteral("from %1 t join %2 r on %3 where %4 %5%6")
        .arg(tabela, referida, juncao.join(QStringLiteral(" and ")), produto, produtos, propria);
}

QList<TabelaLigada> TabelasLigadas(dados::ConexaoPg& c)
{
    const QString proprias = QStringLiteral("(select x from unnest($1::text[]) n, to_regclass(n) x where x is not null)");
    const QString itens = QStringLiteral("(select x from unnest($2::text[]) n, to_regclass(n) x where x is not null)");
    const QString mercador = QStringLiteral("to_regclass('mercador')");
    const QString precos = QStringLiteral("to_regclass('%1')").arg(Regras::tabelaPrecos());
    // The run moves the item tables' and mercodbar's codmer, and deletes the price rows by theirs, before it deletes
    // what they point at: a key through that column finds nothing left to reach.
    const QString movida
        = QStringLiteral("(con.conrelid in %1 or con.conrelid = %2 and con.confrelid = %3) and exists (select 1 from"
                         " unnest(con.conkey, con.confkey) k(n, f) join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n"
                         " join pg_attribute b on b.attrelid = con.confrelid and b.attnum = k.f where a.attname = 'codmer'"
                         " and b.attname = case when con.confrelid = %3 then 'cod' else 'codmer' end)")
              .arg(itens, precos, mercador);
    const dados::Resultado chaves = c.executa(
        QStringLiteral("select con.conrelid::regclass::text as tabela, t.relname as nome, lower(r.relname) as referida,"
                       " con.confdeltype as acao, %1 as colunas, %2 as referidas, con.conrelid = %3 as de_produtos,"
                       " con.conrelid = %4 as de_precos, con.conrelid in %5 as propria"
                       " from pg_constraint con join pg_class t on t.oid = con.conrelid join pg_class r on r.oid = con.confrelid"
                       " where con.contype = 'f' and %6 and r.oid in (%3, %4) and not (%7) order by t.relname, con.conname")
            .arg(ColunasDaChave(QStringLiteral("conkey"), QStringLiteral("conrelid")),
                 ColunasDaChave(QStringLiteral("confkey"), QStringLiteral("confrelid")), mercador, precos, proprias,
                 c.servidor().restricaoPropria(QStringLiteral("con")), movida),
        {Proprias(), Itens()});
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
            t.produtoDaLinha = QStringLiteral("codmer");
        else if (deProdutos && t.referida == u"mercador")
            t.produtoDaLinha = QStringLiteral("cod");
        // Products the run does not merge would go, their items and prices left on nothing, and the cascade would go
        // on from them: the group stays as it is instead.
        if (deProdutos && t.efeito == TabelaLigada::Efeito::Apaga) {
            t.efeito = TabelaLigada::Efeito::Recusa;
            t.apagaProdutos = true;
        }
        tabelas << t;
    }
    // A codmer of another type than a number is not a product's code.
    const dados::Resultado soltas = c.executa(
        QStringLiteral("select c.oid::regclass::text as tabela, c.relname as nome from pg_attribute a join pg_class c on c.oid = a.attrelid"
                       " join pg_namespace n on n.oid = c.relnamespace"
                       " where a.attname = 'codmer' and a.attnum > 0 and not a.attisdropped and c.relkind in ('r', 'p')"
                       " and not c.relispartition and c.relpersistence <> 't'"
                       " and a.atttypid in ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'numeric'::regtype)"
                       " and n.nspname not in ('pg_catalog', 'information_schema', 'mesclagem') and n.nspname not like 'pg\\_%'"
                       " and c.oid not in %1 and not exists (select 1 from pg_constraint f where f.contype = 'f' and f.conrelid = c.oid"
                       "  and f.confrelid in (to_regclass('mercador'), to_regclass('%2')))"
                       // A table that inherits from one of the run's has its rows moved with that table's.
                       " and c.oid not in (with recursive h(filha) as (select i.inhrelid from pg_inherits i where i.inhparent in %1"
                       "  union select i.inhrelid from pg_inherits i join h on i.inhparent = h.filha) select filha from h)"
                       " order by c.relname")
            .arg(proprias, Regras::tabelaPrecos()),
        {Proprias()});
    for (int i = 0; i < soltas.linhas(); ++i) {
        TabelaLigada t;
        t.tabela = soltas.texto(i, QStringLiteral("tabela"));
        t.nome = soltas.texto(i, QStringLiteral("nome"));
        t.referida = QStringLiteral("mercador");
        t.colunas = QStringList{QStringLiteral("codmer")};
        t.referidas = QStringList{QStringLiteral("cod")};
        tabelas << t;
    }
    return tabelas;
}

QList<TabelaLigada> ComEfeito(const QList<TabelaLigada>& tabelas, TabelaLigada::Efeito efeito)
{
    QList<TabelaLigada> escolhidas;
    for (const TabelaLigada& t : tabelas)
        if (t.efeito == efeito)
            escolhidas << t;
    return escolhidas;
}

} // namespace mesclagem
