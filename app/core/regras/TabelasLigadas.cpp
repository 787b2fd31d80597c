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

QString TabelaLigada::deProdutos(const QString& produtos) const
{
    if (efeito == Efeito::Nenhum)
        return QStringLiteral("from %1 t where t.codmer %2").arg(tabela, produtos);
    QStringList juncao;
    for (qsizetype i = 0; i < colunas.size(); ++i)
        juncao << QStringLiteral("t.%1 = r.%2").arg(Identificador(colunas[i]), Identificador(referidas.value(i)));
    // A price row belongs to the product its codmer names.
    const QString produto = referida == u"mercador" ? QStringLiteral("r.cod") : QStringLiteral("r.codmer");
    return QStringLiteral("from %1 t join %2 r on %3 where %4 %5")
        .arg(tabela, referida, juncao.join(QStringLiteral(" and ")), produto, produtos);
}

QList<TabelaLigada> TabelasLigadas(dados::ConexaoPg& c)
{
    const QString proprias = QStringLiteral("(select x from unnest($1::text[]) n, to_regclass(n) x where x is not null)");
    const dados::Resultado chaves = c.executa(
        QStringLiteral("select con.conrelid::regclass::text as tabela, t.relname as nome, lower(r.relname) as referida,"
                       " con.confdeltype as acao, %1 as colunas, %2 as referidas"
                       " from pg_constraint con join pg_class t on t.oid = con.conrelid join pg_class r on r.oid = con.confrelid"
                       " where con.contype = 'f' and %5 and r.oid in (to_regclass('mercador'), to_regclass('%3'))"
                       " and con.conrelid not in %4 order by t.relname, con.conname")
            .arg(ColunasDaChave(QStringLiteral("conkey"), QStringLiteral("conrelid")),
                 ColunasDaChave(QStringLiteral("confkey"), QStringLiteral("confrelid")), Regras::tabelaPrecos(), proprias,
                 c.servidor().restricaoPropria(QStringLiteral("con"))),
        {Proprias()});
    QList<TabelaLigada> tabelas;
    for (int i = 0; i < chaves.linhas(); ++i)
        tabelas << TabelaLigada{chaves.texto(i, QStringLiteral("tabela")),           chaves.texto(i, QStringLiteral("nome")),
                                chaves.texto(i, QStringLiteral("referida")),         EfeitoDe(chaves.texto(i, QStringLiteral("acao"))),
                                Colunas(chaves.texto(i, QStringLiteral("colunas"))), Colunas(chaves.texto(i, QStringLiteral("referidas")))};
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
                       " order by c.relname")
            .arg(proprias, Regras::tabelaPrecos()),
        {Proprias()});
    for (int i = 0; i < soltas.linhas(); ++i)
        tabelas << TabelaLigada{soltas.texto(i, QStringLiteral("tabela")),
                                soltas.texto(i, QStringLiteral("nome")),
                                QStringLiteral("mercador"),
                                TabelaLigada::Efeito::Nenhum,
                                {QStringLiteral("codmer")},
                                {QStringLiteral("cod")}};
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
