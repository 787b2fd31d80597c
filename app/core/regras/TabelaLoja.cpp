/*
 * Builds the list of tables a run works on and reads from the server what each one looks like. The
 * constructor fixes the names, roles and numbers without touching the database; le() then fills in
 * existence, codmer's type, index and primary key with a single query. The number ties it
 * together: it is the position in the list, the order of the query's rows and the argument of
 * porNumero().
 */
#include "app/core/regras/TabelaLoja.h"

#include "app/core/dados/Comando.h"
#include "app/core/regras/Regras.h"

#include <algorithm>
#include <stdexcept>

namespace regras {

namespace {

// Separates the key's column names in a result: no identifier holds it.
const QChar Separador = QChar(0x1f);

TabelaLoja Tabela(const QString& nome, TabelaLoja::Papel papel, int numero)
{
    return TabelaLoja{.nome = nome, .citado = dados::Identificador(loja::Dobrado(nome)), .papel = papel, .numero = numero};
}

} // namespace

TabelasDaRodada::TabelasDaRodada()
{
    const QStringList& nomes = loja::TabelasRepontadas();
    for (const QString& nome : nomes)
        repontadas_ << Tabela(nome,
                              loja::MesmaTabela(nome, loja::CodigosExtras) ? TabelaLoja::Papel::CodigosExtras : TabelaLoja::Papel::Itens,
                              int(repontadas_.size()));
    // The prices take the number after the last re-pointed table: with three of those, numbered 0
    // to 2, they are 3.
    precos_ = Tabela(loja::Precos, TabelaLoja::Papel::Precos, int(nomes.size()));
}

// codmer's type and index as the rules take them (Regras::tipoCodmer, Regras::indexada).
TabelasDaRodada TabelasDaRodada::le(dados::ConexaoPg& conexao)
{
    TabelasDaRodada tabelas;
    // The left join keeps a row for a table that does not exist, with existe false. The key's
    // columns come in key order, joined by chr(31), the same character as Separador.
    dados::Comando sql(QStringLiteral(R"(select x.n, c.oid is not null as existe, :tipo as tipo_codmer, :indexada as indexada,
       (select string_agg(a.attname, chr(31) order by k.i)
          from pg_constraint con, unnest(con.conkey) with ordinality k(n, i), pg_attribute a
         where con.conrelid = c.oid and con.contype = 'p' and a.attrelid = c.oid and a.attnum = k.n) as chave
  from unnest(:nomes::text[]) with ordinality x(nome, n)
  left join pg_class c on c.oid = to_regclass(x.nome)
 order by x.n)"));
    QStringList nomes;
    for (const TabelaLoja& t : std::as_const(tabelas.repontadas_))
        nomes << t.nome;
    // Last, to match its number, since rows are matched to tables by position alone.
    nomes << tabelas.precos_.nome;
    const dados::Comando oid(QStringLiteral("c.oid"));
    sql.trecho(QStringLiteral("tipo"), Regras::tipoCodmer(oid)).trecho(QStringLiteral("indexada"), Regras::indexada(oid, loja::Codmer));
    // The array literal is written without quoting, so a name must hold no comma, brace, quote or
    // backslash.
    sql.valor(QStringLiteral("nomes"), QString(u'{' + nomes.join(u',') + u'}'));
    const dados::Resultado r = conexao.executa(sql);
    for (int i = 0; i < r.linhas(); ++i) {
        // Ordinality counts from 1 and the tables from 0: row 1 is table 0.
        TabelaLoja& t = tabelas.porNumero(int(r.inteiro(i, QStringLiteral("n")) - 1));
        t.existe = r.booleano(i, QStringLiteral("existe"));
        t.tipoCodmer = r.texto(i, QStringLiteral("tipo_codmer"));
        t.indexada = r.booleano(i, QStringLiteral("indexada"));
        // A table without a primary key gives null here, which must end as an empty list, not as
        // one empty name.
        t.chave = r.texto(i, QStringLiteral("chave")).split(Separador, Qt::SkipEmptyParts);
    }
    return tabelas;
}

const TabelaLoja& TabelasDaRodada::codigosExtras() const
{
    const auto t = std::find_if(repontadas_.cbegin(), repontadas_.cend(),
                                [](const TabelaLoja& t) { return t.papel == TabelaLoja::Papel::CodigosExtras; });
    if (t == repontadas_.cend())
        throw std::logic_error("lista de tabelas sem a dos códigos extras");
    return *t;
}

QList<TabelaLoja*> TabelasDaRodada::todas()
{
    // The pointers lead into this object's own members, so they must not outlive it.
    QList<TabelaLoja*> tabelas;
    for (TabelaLoja& t : repontadas_)
        tabelas << &t;
    return tabelas << &precos_;
}

TabelaLoja& TabelasDaRodada::porNumero(int numero)
{
    // Tested before the range, which would refuse this number as one past the list.
    if (numero == precos_.numero)
        return precos_;
    if (numero < 0 || numero >= repontadas_.size())
        throw std::logic_error("tabela da rodada inexistente");
    return repontadas_[numero];
}

} // namespace regras
