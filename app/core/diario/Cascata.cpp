#include "app/core/diario/Cascata.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/TabelasDiario.h"

#include <QMap>

#include <algorithm>
#include <optional>

using regras::ComEfeito;
using regras::Identificador;
using regras::TabelaLigada;
using regras::TabelasLigadas;

namespace diario {

namespace {

// Joins column names when journalling and splits them when restoring; journals already written
// depend on it staying the same.
const QChar Separador = QChar(0x1f);

// Doubles inner quotes, so d'agua becomes 'd''agua'. DiarioCascata needs literals because it
// returns bare statements with no parameters beside them.
QString Literal(QString texto) { return u'\'' + texto.replace(u'\'', QStringLiteral("''")) + u'\''; }

// A text array literal of `nomes`, as a parameter.
QString Arranjo(const QStringList& nomes)
{
    QStringList itens;
    // Taken by copy because replace edits in place. Backslashes are doubled before quotes are
    // escaped; the other way round, the backslash added for a quote would be doubled too and the
    // quote would end the item.
    for (QString n : nomes)
        itens << u'"' + n.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"';
    return u'{' + itens.join(u',') + u'}';
}

// The defaults of `tabela`'s columns `colunas` that have one, as the catalog writes them: what a key that sets its
// columns to their defaults wrote.
QMap<QString, QString> Padroes(dados::ConexaoPg& c, const QString& tabela, const QStringList& colunas)
{
    dados::Comando sql(QStringLiteral(R"(select a.attname::text as coluna, pg_get_expr(d.adbin, d.adrelid) as padrao
  from pg_attribute a
  join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
 where a.attrelid = to_regclass(:tabela)
   and not a.attisdropped
   and a.attname = any(:colunas::text[]))"));
    sql.valor(QStringLiteral("tabela"), tabela).valor(QStringLiteral("colunas"), Arranjo(colunas));
    const dados::Resultado r = c.executa(sql);
    QMap<QString, QString> padroes;
    for (int i = 0; i < r.linhas(); ++i)
        padroes.insert(r.texto(i, QStringLiteral("coluna")), r.texto(i, QStringLiteral("padrao")));
    return padroes;
}

// The statement that journals, for run `rodada`, the rows of table `tabela` that `linhas` reads: those a key sets
// `colunas` of (m.ordem, l.linha), or with none, those it deletes (u.ordem, u.linha).
QString InsereNaCascata(qint64 rodada, const QString& tabela, const std::optional<QString>& colunas, const QString& linhas)
{
    dados::Comando sql(QStringLiteral(R"(insert into :cascata (rodada, ordem, tabela, colunas, linha)
select :rodada, :ordem, :tabela, :colunas, :linha
  from :linhas)"));
    sql.trecho(QStringLiteral("cascata"), diario::Cascata).trecho(QStringLiteral("rodada"), QString::number(rodada));
    sql.trecho(QStringLiteral("tabela"), Literal(tabela)).trecho(QStringLiteral("linhas"), linhas);
    const bool anula = colunas.has_value();
    sql.trecho(QStringLiteral("colunas"), anula ? Literal(*colunas) : QStringLiteral("null"));
    sql.trecho(QStringLiteral("ordem"), anula ? QStringLiteral("m.ordem") : QStringLiteral("u.ordem"));
    sql.trecho(QStringLiteral("linha"), anula ? QStringLiteral("l.linha") : QStringLiteral("u.linha"));
    return sql.texto();
}

} // namespace

QStringList DiarioCascata(const QList<TabelaLigada>& tabelas, const QString& referida, const QString& mapa, qint64 rodada)
{
    // The deletion takes the rows of the whole batch's duplicates itself, whichever group points at them.
    const QString apagados = QStringLiteral("in (select x.duplicado from ") + mapa + QStringLiteral(" x)");
    QStringList sql, travadas, ordem;
    QMap<QString, QStringList> apagam;
    for (const TabelaLigada& t : tabelas) {
        if (t.referida.compare(referida, Qt::CaseInsensitive) != 0
            || (t.efeito != TabelaLigada::Efeito::Apaga && t.efeito != TabelaLigada::Efeito::Anula))
            continue;
        // The tool's own tables are held by the batch already, all but mercador, which would hold every sale that
        // writes a product; a row of it only comes to point at a duplicate under the duplicate's lock, which the batch
        // holds, and the undo restores a nulled product by its key alone.
        if (!t.propria && !travadas.contains(t.tabela)) {
            sql << dados::Comando(QStringLiteral("lock table :tabela in share row exclusive mode"))
                       .trecho(QStringLiteral("tabela"), t.tabela)
                       .texto();
            travadas << t.tabela;
        }
        dados::Comando linhas(QStringLiteral(
            ":mapa m cross join lateral (select t.tableoid as particao, t.ctid as endereco, to_json(t) as linha :deProdutos) l"));
        linhas.trecho(QStringLiteral("mapa"), mapa)
            .trecho(QStringLiteral("deProdutos"), t.deProdutos(QStringLiteral("= m.duplicado"), apagados));
        if (t.efeito == TabelaLigada::Efeito::Anula) {
            sql << InsereNaCascata(rodada, t.tabela, t.colunas.join(Separador), linhas.texto());
            continue;
        }
        if (!apagam.contains(t.tabela))
            ordem << t.tabela;
        apagam[t.tabela] << QStringLiteral("select m.ordem, l.particao, l.endereco, l.linha from ") + linhas.texto();
    }
    // A row that two keys of its table reach goes once, with the first group: the undo puts each journalled row back.
    // An address names a row within one partition.
    for (const QString& tabela : std::as_const(ordem)) {
        dados::Comando unicas(QStringLiteral(R"((select distinct on (a.particao, a.endereco) a.ordem, a.linha
          from (:linhas) a
         order by a.particao, a.endereco, a.ordem) u)"));
        unicas.trecho(QStringLiteral("linhas"), apagam.value(tabela).join(QStringLiteral("\nunion all\n")));
        sql << InsereNaCascata(rodada, tabela, std::nullopt, unicas.texto());
    }
    return sql;
}

void DevolveInteiras(dados::ConexaoPg& c, const QString& tabela, const QString& origem, const dados::Comando& filtro, const QString& ordem)
{
    dados::Comando lidas(QStringLiteral(R"(select string_agg(quote_ident(a.attname), ', ' order by a.attnum) as colunas,
       string_agg('r.' || quote_ident(a.attname), ', ' order by a.attnum) as valores,
       coalesce(bool_or(a.attidentity = 'a'), false) as identidade
  from pg_attribute a
 where a.attrelid = to_regclass(:tabela)
   and a.attnum > 0
   and not a.attisdropped
   and :naoGerada
   and a.attname::text in (select json_object_keys(d.linha) from :origem d where :filtro))"));
    lidas.valor(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("naoGerada"), c.servidor().colunaNaoGerada(QStringLiteral("a")));
    lidas.trecho(QStringLiteral("origem"), origem).trecho(QStringLiteral("filtro"), filtro);
    const dados::Resultado colunas = c.executa(lidas);
    if (colunas.nulo(0, QStringLiteral("colunas")))
        return;
    dados::Comando sql(QStringLiteral(R"(insert into :tabela (:colunas):identidade
select :valores
  from :origem d
 cross join lateral json_populate_record(null:::tabela, d.linha) r
 where :filtro:ordem)"));
    sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("colunas"), colunas.texto(0, QStringLiteral("colunas")));
    // The journal's value of an identity column is what the row had: it is put back, not drawn anew.
    sql.trecho(QStringLiteral("identidade"),
               colunas.booleano(0, QStringLiteral("identidade")) ? QStringLiteral(" overriding system value") : QString());
    sql.trecho(QStringLiteral("valores"), colunas.texto(0, QStringLiteral("valores"))).trecho(QStringLiteral("origem"), origem);
    sql.trecho(QStringLiteral("filtro"), filtro).trecho(QStringLiteral("ordem"), ordem);
    c.executa(sql);
}

namespace {

// The journalled rows of `comoNoDiario` among the groups in hand (alias d).
dados::Comando DaTabela(const diario::GruposEmMao& grupos, const QString& comoNoDiario)
{
    dados::Comando sql(QStringLiteral(":destes and d.tabela = :tabela"));
    sql.trecho(QStringLiteral("destes"), diario::Destes(grupos, QStringLiteral("d"))).valor(QStringLiteral("tabela"), comoNoDiario);
    return sql;
}

// How a row of `nome` whose columns `colunas` a key set (alias t) meets its journalled row (alias r): by its key, the
// columns still holding what the key wrote or what they had; for a table without key, by every other column.
dados::Comando MesmaLinha(dados::ConexaoPg& c, const QString& nome, const QStringList& colunas, bool padrao)
{
    const QList<ColunaChave> chave = ColunasChave(c, nome);
    if (chave.isEmpty()) {
        // The row that lost its columns is the one holding the journalled values in every other column it still has.
        dados::Comando sql(QStringLiteral("to_jsonb(t) @> (d.linha::jsonb - :colunas::text[])"));
        sql.valor(QStringLiteral("colunas"), Arranjo(colunas));
        return sql;
    }
    // A row with a key is found by it: the store goes on writing a product's other columns (its stock, its price)
    // after the run, and only the columns the foreign key wrote are the undo's. Those still hold what it wrote, or (a
    // key that sets only some of them) what they had.
    const QMap<QString, QString> escritos = padrao ? Padroes(c, nome, colunas) : QMap<QString, QString>{};
    QStringList onde;
    for (const ColunaChave& k : chave)
        onde << QStringLiteral("t.") + k.identificador + QStringLiteral(" = r.") + k.identificador;
    for (const QString& col : colunas) {
        dados::Comando igual(QStringLiteral("(t.:c is not distinct from r.:c or t.:c is not distinct from (:escrito))"));
        igual.nome(QStringLiteral("c"), col).trecho(QStringLiteral("escrito"), escritos.value(col, QStringLiteral("null")));
        onde << igual.texto();
    }
    return dados::Comando(QStringLiteral(":onde")).trecho(QStringLiteral("onde"), onde.join(QStringLiteral(" and ")));
}

// The rows of `ligada` whose columns (`jaDiario`, as the journal keeps them) its key set get them back; they must all
// be found.
void DevolveColunas(dados::ConexaoPg& c, const TabelaLigada& ligada, const QList<TabelaLigada>& ligadas, const dados::Comando& daTabela,
                    const QString& jaDiario, qint64 linhas)
{
    const QStringList colunas = jaDiario.split(Separador);
    QStringList atribuicoes;
    for (const QString& col : colunas)
        atribuicoes << Identificador(col) + QStringLiteral(" = r.") + Identificador(col);
    const auto daChave = std::find_if(ligadas.cbegin(), ligadas.cend(), [&](const TabelaLigada& t) {
        return t.tabela == ligada.tabela && t.efeito == TabelaLigada::Efeito::Anula && t.colunas == colunas;
    });
    dados::Comando sql(QStringLiteral(R"(update :tabela t
   set :atribuicoes
  from :cascata d
 cross join lateral json_populate_record(null:::tabela, d.linha) r
 where :daTabela
   and d.colunas = :colunas
   and :mesma)"));
    sql.trecho(QStringLiteral("tabela"), ligada.tabela).trecho(QStringLiteral("atribuicoes"), atribuicoes.join(QStringLiteral(", ")));
    sql.trecho(QStringLiteral("cascata"), diario::Cascata).trecho(QStringLiteral("daTabela"), daTabela);
    sql.valor(QStringLiteral("colunas"), jaDiario);
    sql.trecho(QStringLiteral("mesma"), MesmaLinha(c, ligada.tabela, colunas, daChave != ligadas.cend() && daChave->padrao));
    const qint64 devolvidas = c.executa(sql).linhasAfetadas();
    if (devolvidas != linhas)
        throw dados::ErroBanco(QStringLiteral("%1 de %2 linhas de %3 mudaram depois da mesclagem e não voltam a apontar para o produto")
                                   .arg(QString::number(linhas - devolvidas), QString::number(linhas), ligada.nome));
}

} // namespace

void DevolveCascata(dados::ConexaoPg& c, const diario::GruposEmMao& grupos)
{
    // Whole rows first: a row a key nulled at the price rows' deletion may then have gone with the product, and is
    // back before its columns are.
    dados::Comando sql(QStringLiteral(R"(select d.tabela, d.colunas, count(*) as linhas
  from :cascata d
 where :destes
 group by d.tabela, d.colunas
 order by d.colunas is not null, d.tabela, d.colunas)"));
    sql.trecho(QStringLiteral("cascata"), diario::Cascata).trecho(QStringLiteral("destes"), diario::Destes(grupos, QStringLiteral("d")));
    const dados::Resultado r = c.executa(sql);
    if (r.linhas() == 0)
        return;
    // The catalog is read once for both kinds of key.
    const QList<TabelaLigada> todas = TabelasLigadas(c);
    const QList<TabelaLigada> ligadas = ComEfeito(todas, TabelaLigada::Efeito::Apaga) + ComEfeito(todas, TabelaLigada::Efeito::Anula);
    for (int i = 0; i < r.linhas(); ++i) {
        const QString tabela = r.texto(i, QStringLiteral("tabela"));
        const auto ligada = std::find_if(ligadas.cbegin(), ligadas.cend(), [&](const TabelaLigada& t) { return t.tabela == tabela; });
        if (ligada == ligadas.cend())
            throw dados::ErroBanco(QStringLiteral("o diário guarda linhas da tabela \"%1\", que o banco não mostra mais ligada aos "
                                                  "produtos por uma chave estrangeira; nada foi devolvido")
                                       .arg(tabela));
        // The name a statement uses is the catalog's own, never the journal's text.
        const dados::Comando daTabela = DaTabela(grupos, tabela);
        if (r.nulo(i, QStringLiteral("colunas"))) {
            DevolveInteiras(c, ligada->tabela, diario::Cascata,
                            dados::Comando(QStringLiteral(":daTabela and d.colunas is null")).trecho(QStringLiteral("daTabela"), daTabela),
                            {});
            continue;
        }
        DevolveColunas(c, *ligada, ligadas, daTabela, r.texto(i, QStringLiteral("colunas")), r.inteiro(i, QStringLiteral("linhas")));
    }
}

} // namespace diario
