/*
 * Builds the SQL text and column lists by which journal rows and table rows find each other again.
 * For a table with a key, ColunasChave reads the key from the catalog, and Chave, Desdobra and
 * IdentidadeDe turn it into a jsonb key, a lateral unfolding and join conditions. For a table
 * without one, ColunasDaLinha lists the columns, Assinatura hashes them, and GravaColunas and
 * ColunasDoDiario store and reload the list, so a later hash can be taken over the same columns.
 * ConverteLinhasInteiras ties both halves together, turning journalled whole rows into hashes.
 * Text settings must be pinned by FixaTextoDasLinhas on a connection before it takes hashes.
 */
#include "app/core/diario/Chaves.h"

#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QStringList>

using regras::Identificador;
using regras::Regras;

using dados::ConexaoPg;

namespace diario {

// The outer parentheses matter: `::` binds tighter than `->>`, so without them the cast would fall
// on the name and not on the value. For an integer column a and the key j.chave this gives
// (j.chave->>'a')::integer.
QString ColunaChave::doDiario(const QString& chave) const
{
    return u'(' + chave + QStringLiteral("->>") + literal + QStringLiteral(")::") + tipo;
}

QList<ColunaChave> ColunasChave(ConexaoPg& c, const QString& tabela)
{
    // indkey also lists the columns an index merely includes, and it counts from 0, so the slice
    // keeps positions 0 to n-1, the real key. A primary key sorts first, then the index with
    // fewest key columns; indexrelid settles ties, so repeated calls choose the same index.
    // Deferrable, partial and expression indexes are passed over because they do not guarantee one
    // row per key at each moment. The last order by returns the columns in key order, which the
    // c1, c2 numbering elsewhere relies on.
    dados::Comando sql(QStringLiteral(R"(with i as (
         select i.indrelid, (i.indkey::int2[])[0: :chave - 1] as colunas
           from pg_index i
          where i.indrelid = to_regclass(:tabela)
            and (i.indisprimary
                 or (i.indisunique and i.indimmediate and i.indpred is null and i.indexprs is null
                     and not exists (select 1
                                       from pg_attribute n
                                      where n.attrelid = i.indrelid and n.attnum = any(i.indkey) and not n.attnotnull)))
          order by i.indisprimary desc, :chave, i.indexrelid
          limit 1)
select quote_ident(a.attname) as identificador, quote_literal(a.attname) as literal,
       format_type(a.atttypid, a.atttypmod) as tipo
  from i
  join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.colunas)
 order by array_position(i.colunas, a.attnum))"));
    // The count of key columns goes in as SQL text, since it is an expression over the alias i;
    // the table name goes as a value and is resolved by to_regclass, which gives null, and so no
    // columns, for an unknown name.
    sql.trecho(QStringLiteral("chave"), c.servidor().colunasChaveIndice(QStringLiteral("i"))).valor(QStringLiteral("tabela"), tabela);
    const dados::Resultado r = c.executa(sql);
    QList<ColunaChave> colunas;
    for (int i = 0; i < r.linhas(); ++i)
        colunas << ColunaChave{.identificador = r.texto(i, QStringLiteral("identificador")),
                               .literal = r.texto(i, QStringLiteral("literal")),
                               .tipo = r.texto(i, QStringLiteral("tipo"))};
    return colunas;
}

// For a key (a, b) and the alias d the result is jsonb_build_object('a', d.a, 'b', d.b). The names
// must be the same literals that ColunaChave::doDiario looks up later.
QString Chave(ConexaoPg& c, const QString& tabela, const QString& alias)
{
    const QList<ColunaChave> colunas = ColunasChave(c, tabela);
    if (colunas.isEmpty())
        return QStringLiteral("to_jsonb(") + alias + u')';
    QStringList pares;
    for (const ColunaChave& col : colunas)
        pares << col.literal + QStringLiteral(", ") + alias + u'.' + col.identificador;
    return QStringLiteral("jsonb_build_object(") + pares.join(QStringLiteral(", ")) + u')';
}

// For a key (a, b) and j the result is rows from (jsonb_array_elements_text(j.chaves->'a'),
// jsonb_array_elements_text(j.chaves->'b'), unnest(j.codmers)) as k(c1, c2, codmer). So chaves
// holds one array per key column, or a single array of rows when there is no key. The series
// advance side by side and a shorter one is padded with nulls, so position n in each array must
// belong to the same row.
QString Desdobra(const QList<ColunaChave>& colunas, const QString& j)
{
    QStringList series, nomes;
    if (colunas.isEmpty()) {
        series << QStringLiteral("jsonb_array_elements(") + j + QStringLiteral(".chaves)");
        nomes << QStringLiteral("linha");
    }
    for (qsizetype i = 0; i < colunas.size(); ++i) {
        series << QStringLiteral("jsonb_array_elements_text(") + j + QStringLiteral(".chaves->") + colunas[i].literal + u')';
        // Numbered by position from 1, the same way IdentidadeDe numbers its k columns; the two
        // must change together.
        nomes << u'c' + QString::number(i + 1);
    }
    series << QStringLiteral("unnest(") + j + QStringLiteral(".codmers)");
    nomes << regras::loja::Codmer;
    dados::Comando sql(QStringLiteral("rows from (:series) as k(:nomes)"));
    sql.trecho(QStringLiteral("series"), series.join(QStringLiteral(", ")))
        .trecho(QStringLiteral("nomes"), nomes.join(QStringLiteral(", ")));
    return sql.texto();
}

// All the fragments grow in one pass over the key, so their columns stay in the same order. For a
// key a of type integer, juncaoK is "t.a = k.c1::integer", chaveTipada is "k.c1::integer as c1"
// and juncaoTipada is "t.a = k.c1". With no key the joins stay empty strings, and a caller has to
// check colunas before placing them in a condition.
Identidade IdentidadeDe(ConexaoPg& c, const QString& tabela)
{
    const QList<ColunaChave> colunas = ColunasChave(c, tabela);
    QStringList juncao, juncaoK, chaveK, chaveTipada, juncaoTipada;
    for (const ColunaChave& col : colunas) {
        // chaveK gains one entry per turn, so its size before the append gives the number: c1 on
        // the first turn, c2 on the second.
        const QString k = u'c' + QString::number(chaveK.size() + 1);
        const QString t = QStringLiteral("t.") + col.identificador;
        juncao << t + QStringLiteral(" = ") + col.doDiario(QStringLiteral("j.chave"));
        juncaoK << t + QStringLiteral(" = k.") + k + QStringLiteral("::") + col.tipo;
        chaveK << QStringLiteral("k.") + k;
        chaveTipada << QStringLiteral("k.") + k + QStringLiteral("::") + col.tipo + QStringLiteral(" as ") + k;
        juncaoTipada << t + QStringLiteral(" = k.") + k;
    }
    const QString e = QStringLiteral(" and ");
    const QString v = QStringLiteral(", ");
    return {.tabela = tabela,
            .juncao = juncao.join(e),
            .juncaoK = juncaoK.join(e),
            .chaveK = chaveK.join(v),
            .chaveTipada = chaveTipada.join(v),
            .juncaoTipada = juncaoTipada.join(e),
            .desdobra = QStringLiteral("cross join lateral ") + Desdobra(colunas, QStringLiteral("j")),
            .colunas = colunas};
}

namespace {

// The lists of names and types cross as text, separated by a character no name holds.
const QChar Separador = QChar(0x1f);

// Compared as a whole with what format_type writes. A column with a precision, "timestamp(3) with
// time zone", does not match, so ComoAntes answers Nao for it although the catalog walk finds a
// timestamptz; that difference is what the mark records.
const QString TimestampTz = QStringLiteral("timestamp with time zone");

// How a run that kept no word of it took a column: only the type itself, by its name, in UTC.
EmUtc ComoAntes(const QString& tipo) { return tipo == TimestampTz ? EmUtc::Valor : EmUtc::Nao; }

// utc may be shorter than tipos, or empty, in a list whose utc was not filled; the missing entries
// fall back to the type's name.
EmUtc UtcDe(const ColunasLinha& colunas, qsizetype i) { return i < colunas.utc.size() ? colunas.utc[i] : ComoAntes(colunas.tipos[i]); }

// mesclagem.colunas keeps each column's type as format_type wrote it; where a run takes a column in UTC otherwise
// than by that name alone, a mark after the name says how. format_type never ends so (a quoted name ends with its
// quote), and a type that keeps no mark is read as runs before the marks were.
const QString MarcaValor = QStringLiteral(" @utc");
const QString MarcaElementos = QStringLiteral(" @utc[]");

// A plain "timestamp with time zone" taken as Valor is written bare, "timestamp(3) with time zone"
// taken as Valor becomes "timestamp(3) with time zone @utc", and an array taken by elements ends
// in " @utc[]". LeTipoGravado must undo exactly this.
QString TipoGravado(const QString& tipo, EmUtc utc)
{
    if (utc == ComoAntes(tipo))
        return tipo;
    return tipo + (utc == EmUtc::Elementos ? MarcaElementos : MarcaValor);
}

// Appends one entry to tipos and one to utc on either path, so the two lists stay the same length
// and the type kept is the bare name, comparable with format_type's.
void LeTipoGravado(const QString& gravado, ColunasLinha& colunas)
{
    // Neither mark is a suffix of the other, so a stored type matches at most one of them.
    for (const auto& [marca, utc] : {std::pair{MarcaElementos, EmUtc::Elementos}, std::pair{MarcaValor, EmUtc::Valor}})
        if (gravado.endsWith(marca)) {
            colunas.tipos << gravado.chopped(marca.size());
            colunas.utc << utc;
            return;
        }
    colunas.tipos << gravado;
    colunas.utc << ComoAntes(gravado);
}

// The name under which the tool re-points `tabela`, quoted; empty for a table the tool does not re-point: the journal
// names tables as data.
QString TabelaDaLista(const QString& tabela)
{
    // The name returned comes from the tool's own list and not from the journal's text, so callers
    // can place it in a statement as SQL.
    for (const QString& t : regras::loja::TabelasRepontadas())
        if (t.compare(tabela, Qt::CaseInsensitive) == 0)
            return Identificador(t.toLower());
    return {};
}

} // namespace

// The walk starts at the column's own type and takes one step per turn. A domain over
// timestamptz[] goes from the domain to the array, then to timestamptz with elementos true, and
// yields 2; a domain over timestamptz yields 1, and a text column 0. Once elementos is true no
// further array is entered, though domains still are. The typcategory test keeps out types such as
// point, which have a typelem without being arrays. Order by attnum fixes the order in which the
// values are hashed.
ColunasLinha ColunasDaLinha(ConexaoPg& c, const QString& tabela)
{
    // Each column's type followed down through domains (typbasetype, a domain over a domain included) and one array
    // level (typelem): whether a timestamptz is reached, and through an array.
    dados::Comando sql(QStringLiteral(R"(with recursive a as (
         select attnum, attname, atttypid, atttypmod
           from pg_attribute
          where attrelid = to_regclass(:tabela) and attnum > 0 and not attisdropped and attname <> 'codmer'),
     b(attnum, tipo, elementos) as (
         select attnum, atttypid, false from a
          union all
         select b.attnum, case when y.typtype = 'd' then y.typbasetype else y.typelem end, b.elementos or y.typtype <> 'd'
           from b
           join pg_type y on y.oid = b.tipo
          where y.typtype = 'd' or (not b.elementos and y.typcategory = 'A' and y.typelem <> 0))
select a.attname::text as nome, format_type(a.atttypid, a.atttypmod) as tipo,
       coalesce((select case when b.elementos then 2 else 1 end
                   from b
                  where b.attnum = a.attnum and b.tipo = 'pg_catalog.timestamptz'::pg_catalog.regtype
                  limit 1), 0) as utc
  from a
 order by a.attnum)"));
    sql.valor(QStringLiteral("tabela"), tabela);
    const dados::Resultado r = c.executa(sql);
    ColunasLinha colunas;
    // A server without the 8-byte hash of text journals md5, told apart per run and table like an older tool's.
    colunas.curto = c.servidor().temHashCurto();
    for (int i = 0; i < r.linhas(); ++i) {
        colunas.nomes << r.texto(i, QStringLiteral("nome"));
        colunas.tipos << r.texto(i, QStringLiteral("tipo"));
        // The query's 0, 1 and 2 are cast straight to the enum, so Nao, Valor and Elementos must
        // keep that order.
        colunas.utc << EmUtc(r.inteiro(i, QStringLiteral("utc")));
    }
    return colunas;
}

namespace {

// Column `valor`'s text as a hash takes it: in UTC as `utc` says (`tipo` its type).
QString TextoDoValor(const QString& valor, const QString& tipo, EmUtc utc)
{
    switch (utc) {
    case EmUtc::Nao:
        break;
    case EmUtc::Valor:
        // Written as runs before domains were followed wrote it for timestamptz itself: the same text, the same hash.
        return u'(' + valor + (tipo == TimestampTz ? QString() : QStringLiteral("::pg_catalog.timestamptz"))
            + QStringLiteral(" at time zone 'UTC')");
    case EmUtc::Elementos: {
        // The bounds too, and null apart from empty: two arrays that differ only there are different rows.
        dados::Comando sql(
            QStringLiteral("case when :v is null then null else coalesce(pg_catalog.array_dims(:v::pg_catalog.timestamptz[]), '')"
                           " || (select coalesce(pg_catalog.array_agg(e.x at time zone 'UTC' order by e.n)::text, '{}')"
                           " from pg_catalog.unnest(:v::pg_catalog.timestamptz[]) with ordinality e(x, n)) end"));
        // The fragment replaces each :v. unnest flattens dimensions, so array_dims in front keeps
        // the shape: a one-element array reads like [1:1]{...}. For an empty array array_dims is
        // null, hence the coalesce to '', and the text is {}, while a null array stays null.
        // Ordering by e.n keeps the elements in place.
        return sql.trecho(QStringLiteral("v"), valor).texto();
    }
    }
    return valor;
}

} // namespace

// For columns a and b and the alias r this gives hashtextextended(row(r.a, r.b)::text, 0). In a
// row's text a null is left blank and an empty string is written "", so the two hash apart. The
// column order, the UTC choice, curto and the seed 0 all shape the result: changing one makes
// hashes already journalled match nothing.
QString Assinatura(const ColunasLinha& colunas, const QString& alias)
{
    QStringList valores;
    for (qsizetype i = 0; i < colunas.nomes.size(); ++i)
        valores << TextoDoValor(alias + u'.' + Identificador(colunas.nomes[i]), colunas.tipos[i], UtcDe(colunas, i));
    dados::Comando sql(colunas.curto ? QStringLiteral("hashtextextended(row(:valores)::text, 0)")
                                     : QStringLiteral("md5(row(:valores)::text)::uuid"));
    return sql.trecho(QStringLiteral("valores"), valores.join(QStringLiteral(", "))).texto();
}

QString ColunaAssinaturas(const ColunasLinha& colunas)
{
    return colunas.curto ? QStringLiteral("hashes_curtos") : QStringLiteral("hashes");
}

// Looks only from the journal's side, by name and type text: position does not count, and a column
// added since is no change. With a integer and b text journalled, a table that now has c, b text
// and a integer gives an empty string; if b became varchar, it gives "b".
QString ColunaMudada(const ColunasLinha& doDiario, const ColunasLinha& agora)
{
    for (qsizetype i = 0; i < doDiario.nomes.size(); ++i) {
        const qsizetype j = agora.nomes.indexOf(doDiario.nomes[i]);
        if (j < 0 || agora.tipos[j] != doDiario.tipos[i])
            return doDiario.nomes[i];
    }
    return {};
}

QMap<QString, ColunasLinha> ColunasDoDiario(ConexaoPg& c, qint64 rodada)
{
    // chr(31) is the character of Separador, so the arrays are joined by the server and split here
    // by the same mark; nomes and tipos pair up by index.
    dados::Comando sql(
        QStringLiteral(R"(select tabela, array_to_string(nomes, chr(31)) as nomes, array_to_string(tipos, chr(31)) as tipos, curtos
  from :colunas
 where rodada = :rodada)"));
    sql.trecho(QStringLiteral("colunas"), diario::Colunas).valor(QStringLiteral("rodada"), rodada);
    const dados::Resultado r = c.executa(sql);
    QMap<QString, ColunasLinha> colunas;
    for (int i = 0; i < r.linhas(); ++i) {
        ColunasLinha daRodada;
        daRodada.nomes = r.texto(i, QStringLiteral("nomes")).split(Separador, Qt::SkipEmptyParts);
        for (const QString& tipo : r.texto(i, QStringLiteral("tipos")).split(Separador, Qt::SkipEmptyParts))
            LeTipoGravado(tipo, daRodada);
        daRodada.curto = r.booleano(i, QStringLiteral("curtos"));
        // Keyed in lower case whatever the journal wrote, so a lookup has to lower the table's
        // name first.
        colunas.insert(r.texto(i, QStringLiteral("tabela")).toLower(), daRodada);
    }
    return colunas;
}

// unnest with two arrays walks them in step, pairing the hash at position n with the codmer at
// position n. The array read must be the one ColunaAssinaturas names for the same list, for
// example j.hashes_curtos when curto is true.
QString DesdobraAssinaturas(const QString& j, const ColunasLinha& colunas)
{
    dados::Comando sql(QStringLiteral("cross join lateral unnest(:j.:hashes, :j.codmers) as k(h, codmer)"));
    return sql.trecho(QStringLiteral("j"), j).trecho(QStringLiteral("hashes"), ColunaAssinaturas(colunas)).texto();
}

// A plain set lasts for the session, but is taken back if the transaction it ran in rolls back.
// The time zone is not pinned here because TextoDoValor takes those values in UTC itself.
void FixaTextoDasLinhas(ConexaoPg& c)
{
    c.executaScript(
        QStringLiteral("set datestyle = 'ISO'; set intervalstyle = 'postgres'; set extra_float_digits = 1; set bytea_output = 'hex'"));
}

void GravaColunas(ConexaoPg& c, qint64 rodada, const QString& tabela, const ColunasLinha& colunas)
{
    QStringList tipos;
    // Types go through TipoGravado, so the UTC choice for each column is stored along with its
    // type and LeTipoGravado can restore it.
    for (qsizetype i = 0; i < colunas.tipos.size(); ++i)
        tipos << TipoGravado(colunas.tipos[i], UtcDe(colunas, i));
    // A list already recorded is kept and the new one dropped without an error, so calling this
    // again for the same run and table leaves the first record standing.
    dados::Comando sql(QStringLiteral(R"(insert into :colunas (rodada, tabela, nomes, tipos, curtos)
values (:rodada, :tabela, string_to_array(:nomes, chr(31)), string_to_array(:tipos, chr(31)), :curtos)
    on conflict do nothing)"));
    sql.trecho(QStringLiteral("colunas"), diario::Colunas).valor(QStringLiteral("rodada"), rodada).valor(QStringLiteral("tabela"), tabela);
    sql.valor(QStringLiteral("nomes"), colunas.nomes.join(Separador)).valor(QStringLiteral("tipos"), tipos.join(Separador));
    sql.valor(QStringLiteral("curtos"), colunas.curto);
    c.executa(sql);
}

namespace {

// The columns that an older journal's whole rows of `tabela` (run `rodada`; `nome`, its SQL name) were written with,
// as the table has them now: one added since is not in them.
ColunasLinha ColunasEscritas(ConexaoPg& c, qint64 rodada, const QString& tabela, const QString& nome)
{
    // One journalled row is enough: a row turned into jsonb keeps its null columns as keys, so its
    // keys name the columns it was written with.
    dados::Comando sql(QStringLiteral(R"(select string_agg(k, chr(31)) as nomes
  from (select chaves->0 as e
          from :repontado
         where rodada = :rodada and tabela = :tabela and jsonb_typeof(chaves) = 'array'
         limit 1) x,
       jsonb_object_keys(x.e) k)"));
    sql.trecho(QStringLiteral("repontado"), diario::Repontado)
        .valor(QStringLiteral("rodada"), rodada)
        .valor(QStringLiteral("tabela"), tabela);
    const QStringList escritas = c.executa(sql).texto(0, QStringLiteral("nomes")).split(Separador);
    const ColunasLinha agora = ColunasDaLinha(c, nome);
    // curto stays false, so Assinatura yields md5 as a uuid, which is what HashesDasLinhas stores
    // in hashes.
    ColunasLinha colunas;
    // The order comes from the table and not from the keys, since jsonb does not keep the order of
    // columns. codmer is in the journalled row but falls out here, because ColunasDaLinha leaves
    // it out.
    for (qsizetype n = 0; n < agora.nomes.size(); ++n)
        if (escritas.contains(agora.nomes[n])) {
            colunas.nomes << agora.nomes[n];
            colunas.tipos << agora.tipos[n];
            colunas.utc << agora.utc[n];
        }
    return colunas;
}

// to_regclass answers null for a name that does not exist, where a cast to regclass would raise an
// error and abort the caller's transaction.
bool Existe(ConexaoPg& c, const QString& tabela)
{
    dados::Comando sql(QStringLiteral("select to_regclass(:tabela) is not null as existe"));
    sql.valor(QStringLiteral("tabela"), tabela);
    return c.executa(sql).booleano(0, QStringLiteral("existe"));
}

// Run `rodada`'s whole rows of `tabela` become hashes over `colunas`, which are recorded for it.
void HashesDasLinhas(ConexaoPg& c, qint64 rodada, const QString& tabela, const QString& nome, const ColunasLinha& colunas)
{
    // Written under the same savepoint as the update, so that if the rows do not fit, the column
    // list goes back too and the run is not left recorded as journalled by hash for this table.
    GravaColunas(c, rodada, tabela, colunas);
    // jsonb_populate_record rebuilds each row with the table's own types, so its text comes out as
    // a live row's would. Aggregating by e.n keeps each hash at its row's old position, in step
    // with codmers. Setting chaves to null in the same update takes the journal row out of the
    // jsonb_typeof filter, so a later conversion does not pick it up again.
    dados::Comando sql(QStringLiteral(R"(update :repontado j
   set hashes = (select array_agg(:assinatura order by e.n)
                   from jsonb_array_elements(j.chaves) with ordinality e(v, n)
                  cross join lateral jsonb_populate_record(null:::nome, e.v) r),
       chaves = null
 where rodada = :rodada and tabela = :tabela and jsonb_typeof(chaves) = 'array')"));
    sql.trecho(QStringLiteral("repontado"), diario::Repontado)
        .trecho(QStringLiteral("assinatura"), Assinatura(colunas, QStringLiteral("r")));
    sql.trecho(QStringLiteral("nome"), nome).valor(QStringLiteral("rodada"), rodada).valor(QStringLiteral("tabela"), tabela);
    c.executa(sql);
}

} // namespace

void ConverteLinhasInteiras(ConexaoPg& c)
{
    // Comes first because the hashes below are compared later with ones taken under these same
    // settings.
    FixaTextoDasLinhas(c);
    dados::Comando sql(QStringLiteral("select distinct rodada, tabela from :repontado where jsonb_typeof(chaves) = 'array'"));
    const dados::Resultado r = c.executa(sql.trecho(QStringLiteral("repontado"), diario::Repontado));
    for (int i = 0; i < r.linhas(); ++i) {
        const qint64 rodada = r.inteiro(i, QStringLiteral("rodada"));
        const QString tabela = r.texto(i, QStringLiteral("tabela"));
        const QString nome = TabelaDaLista(tabela);
        // A table the tool does not re-point, or one that no longer exists, has no row type to
        // rebuild from; its journal rows stay whole and the loop goes on.
        if (nome.isEmpty() || !Existe(c, nome))
            continue;
        // tabela, as the journal spells it, selects the journal rows, while nome goes into the
        // SQL; the two may differ in case and quoting and are not interchangeable.
        const ColunasLinha colunas = ColunasEscritas(c, rodada, tabela, nome);
        // Rows that no longer fit the table stay whole: their undo finds them changed.
        dados::TentaNoPonto(c, [&] { HashesDasLinhas(c, rodada, tabela, nome, colunas); });
    }
}

} // namespace diario
