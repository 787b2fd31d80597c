/*
 * Compares, in one catalogue query, where the role's search path finds each of the store's tables
 * with the schema the connection works in, and throws ErroEsquemaDividido on a mismatch. The same
 * query looks in that schema for tables whose names keep capitals. Both kinds of finding are
 * gathered over the whole list before anything is thrown, so one message names every table of its
 * kind. It only reads, and returns silently when both lists stay empty.
 */
#include "app/core/regras/EsquemaLoja.h"

#include "app/core/regras/Regras.h"

namespace regras {

void ConfereEsquema(dados::ConexaoPg& c)
{
    // These two are not among the re-pointed tables, so they are added by hand; the list's order
    // is also the order of the names in the messages.
    QStringList nomes{loja::Produtos, Regras::tabelaPrecos()};
    nomes += loja::TabelasRepontadas();
    // Each table where the role's path finds it first, as an unquoted name is found: folded to lower case. And, for
    // one the store's schema lacks so, a table of that name created quoted with capitals, which the run would take
    // for missing and leave its rows on deleted products.
    dados::Comando sql(QStringLiteral(R"(select t.nome,
       (select p.esquema
          from unnest(string_to_array(:caminho, chr(31))) with ordinality as p(esquema, ordem)
          join pg_namespace n on n.nspname = p.esquema
          join pg_class c on c.relnamespace = n.oid
         where c.relname = lower(t.nome)
         order by p.ordem
         limit 1) as esquema,
       (select string_agg(quote_ident(c.relname), ', ')
          from pg_class c
          join pg_namespace n on n.oid = c.relnamespace
         where n.nspname = :esquema
           and lower(c.relname) = lower(t.nome)
           and c.relname <> lower(t.nome)
           and not exists (select 1 from pg_class d where d.relnamespace = n.oid and d.relname = lower(t.nome))) as maiusculas
  from unnest(string_to_array(:nomes, chr(31))) with ordinality as t(nome, ordem)
 order by t.ordem)"));
    // Character 31 must match the chr(31) the statement splits on; unlike a comma, it is hardly to
    // be met in a quoted schema name.
    sql.valor(QStringLiteral("nomes"), nomes.join(QChar(31))).valor(QStringLiteral("caminho"), c.caminhoDoPapel().join(QChar(31)));
    sql.valor(QStringLiteral("esquema"), c.esquema());
    const dados::Resultado r = c.executa(sql);
    QStringList fora, maiusculas;
    for (int i = 0; i < r.linhas(); ++i) {
        const QString esquema = r.texto(i, QStringLiteral("esquema"));
        // Null means no schema of the path has the table, which is let through. With path a, b and
        // the connection in b, a copy of ItePedSa in a is listed as "itepedsa (no esquema a)".
        if (!esquema.isNull() && esquema != c.esquema())
            fora << QStringLiteral("%1 (no esquema %2)").arg(r.texto(i, QStringLiteral("nome")).toLower(), esquema);
        if (!r.nulo(i, QStringLiteral("maiusculas")))
            maiusculas << QStringLiteral("%1 (a ferramenta procura %2; para renomear: ALTER TABLE %1 RENAME TO %2)")
                              .arg(r.texto(i, QStringLiteral("maiusculas")), r.texto(i, QStringLiteral("nome")).toLower());
    }
    // Tested first, so when both lists have entries only this one is reported.
    if (!maiusculas.isEmpty())
        throw ErroEsquemaDividido(QStringLiteral("A loja tem tabelas criadas com maiúsculas, entre aspas, que a ferramenta não acharia "
                                                 "e cujas linhas ficariam apontando para os produtos apagados: %1. Nada foi alterado. "
                                                 "Confira com o suporte do sistema da loja antes de renomear.")
                                      .arg(maiusculas.join(QStringLiteral("; "))));
    if (fora.isEmpty())
        return;
    throw ErroEsquemaDividido(
        QStringLiteral("As tabelas da loja não estão todas no mesmo esquema do banco: mercador está no esquema %1, mas o "
                       "search_path do usuário %2 (%3) acha %4 em outro. Nada foi alterado. Confira o search_path do usuário "
                       "(SHOW search_path, ALTER ROLE … SET search_path) e se há uma cópia das tabelas da loja em outro esquema, "
                       "ou entre com outro usuário.")
            .arg(c.esquema(), c.usuario(), c.caminhoDoPapel().join(QStringLiteral(", ")), fora.join(QStringLiteral(", "))));
}

} // namespace regras
