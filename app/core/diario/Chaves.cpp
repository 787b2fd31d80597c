#include "app/core/diario/Chaves.h"

#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QStringList>

using regras::Identificador;
using regras::Regras;

using dados::ConexaoPg;

namespace diario {

QString ColunaChave::doDiario(const QString& chave) const { return QStringLiteral("(%1->>%2)::%3").arg(chave, literal, tipo); }

QList<ColunaChave> ColunasChave(ConexaoPg& c, const QString& tabela)
{
    const dados::Resultado r
        = c.executa(QStringLiteral("with i as (select i.indrelid, (i.indkey::int2[])[0:%1 - 1] as colunas from pg_index i"
                                   "  where i.indrelid = to_regclass($1) and (i.indisprimary or (i.indisunique and i.indimmediate"
                                   "  and i.indpred is null and i.indexprs is null and not exists (select 1 from pg_attribute n"
                                   "  where n.attrelid = i.indrelid and n.attnum = any(i.indkey) and not n.attnotnull)))"
                                   "  order by i.indisprimary desc, %1, i.indexrelid limit 1)"
                                   " select quote_ident(a.attname) as identificador, quote_literal(a.attname) as literal,"
                                   " format_type(a.atttypid, a.atttypmod) as tipo"
                                   " from i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.colunas)"
                                   " order by array_position(i.colunas, a.attnum)")
                        .arg(c.servidor().colunasChaveIndice(QStringLiteral("i"))),
                    {tabela});
    QList<ColunaChave> colunas;
    for (int i = 0; i < r.linhas(); ++i)
        colunas << ColunaChave{r.texto(i, QStringLiteral("identificador")), r.texto(i, QStringLiteral("literal")),
                               r.texto(i, QStringLiteral("tipo"))};
    return colunas;
}

QString Chave(ConexaoPg& c, const QString& tabela, const QString& alias)
{
    const QList<ColunaChave> colunas = ColunasChave(c, tabela);
    if (colunas.isEmpty())
        return QStringLiteral("to_jsonb(%1)").arg(alias);
    QStringList pares;
    for (const ColunaChave& col : colunas)
        pares << QStringLiteral("%1, %2.%3").arg(col.literal, alias, col.identificador);
    return QStringLiteral("jsonb_build_object(%1)").arg(pares.join(QStringLiteral(", ")));
}

QString Desdobra(const QList<ColunaChave>& colunas, const QString& j)
{
    QStringList series, nomes;
    if (colunas.isEmpty()) {
        series << QStringLiteral("jsonb_array_elements(%1.chaves)").arg(j);
        nomes << QStringLiteral("linha");
    }
    for (qsizetype i = 0; i < colunas.size(); ++i) {
        series << QStringLiteral("jsonb_array_elements_text(%1.chaves->%2)").arg(j, colunas[i].literal);
        nomes << QStringLiteral("c%1").arg(i + 1);
    }
    series << QStringLiteral("unnest(%1.codmers)").arg(j);
    nomes << QStringLiteral("codmer");
    return QStringLiteral("rows from (%1) as k(%2)").arg(series.join(QStringLiteral(", ")), nomes.join(QStringLiteral(", ")));
}

Identidade IdentidadeDe(ConexaoPg& c, const QString& tabela)
{
    const QList<ColunaChave> colunas = ColunasChave(c, tabela);
    QStringList juncao, juncaoK, chaveK, chaveTipada, juncaoTipada;
    for (const ColunaChave& col : colunas) {
        const QString k = QStringLiteral("c%1").arg(chaveK.size() + 1);
        juncao << QStringLiteral("t.%1 = %2").arg(col.identificador, col.doDiario(QStringLiteral("j.chave")));
        juncaoK << QStringLiteral("t.%1 = k.%2::%3").arg(col.identificador, k, col.tipo);
        chaveK << QStringLiteral("k.") + k;
        chaveTipada << QStringLiteral("k.%1::%2 as %1").arg(k, col.tipo);
        juncaoTipada << QStringLiteral("t.%1 = k.%2").arg(col.identificador, k);
    }
    const QString e = QStringLiteral(" and ");
    const QString v = QStringLiteral(", ");
    return {tabela,
            juncao.join(e),
            juncaoK.join(e),
            chaveK.join(v),
            chaveTipada.join(v),
            juncaoTipada.join(e),
            QStringLiteral("cross join lateral ") + Desdobra(colunas, QStringLiteral("j")),
            colunas};
}

namespace {

// The lists of names and types cross as text, separated by a character no name holds.
const QChar Separador = QChar(0x1f);

const QString TimestampTz = QStringLiteral("timestamp with time zone");

// How a run that kept no word of it took a column: only the type itself, by its name, in UTC.
EmUtc ComoAntes(const QString& tipo) { return tipo == TimestampTz ? EmUtc::Valor : EmUtc::Nao; }

EmUtc UtcDe(const ColunasLinha& colunas, qsizetype i) { return i < colunas.utc.size() ? colunas.utc[i] : ComoAntes(colunas.tipos[i]); }

// mesclagem.colunas keeps each column's type as format_type wrote it; where a run takes a column in UTC otherwise
// than by that name alone, a mark after the name says how. format_type never ends so (a quoted name ends with its
// quote), and a type that keeps no mark is read as runs before the marks were.
const QString MarcaValor = QStringLiteral(" @utc");
const QString MarcaElementos = QStringLiteral(" @utc[]");

QString TipoGravado(const QString& tipo, EmUtc utc)
{
    if (utc == ComoAntes(tipo))
        return tipo;
    return tipo + (utc == EmUtc::Elementos ? MarcaElementos : MarcaValor);
}

void LeTipoGravado(const QString& gravado, ColunasLinha& colunas)
{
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
    for (const QString& t : Regras::tabelasItens())
        if (t.compare(tabela, Qt::CaseInsensitive) == 0)
            return Identificador(t.toLower());
    return {};
}

} // namespace

ColunasLinha ColunasDaLinha(ConexaoPg& c, const QString& tabela)
{
    // Each column's type followed down through domains (typbasetype, a domain over a domain included) and one array
    // level (typelem): whether a timestamptz is reached, and through an array.
    const dados::Resultado r
        = c.executa(QStringLiteral("with recursive a as (select attnum, attname, atttypid, atttypmod from pg_attribute"
                                   "  where attrelid = to_regclass($1) and attnum > 0 and not attisdropped and attname <> 'codmer'),"
                                   " b(attnum, tipo, elementos) as (select attnum, atttypid, false from a"
                                   "  union all select b.attnum, case when y.typtype = 'd' then y.typbasetype else y.typelem end,"
                                   "  b.elementos or y.typtype <> 'd' from b join pg_type y on y.oid = b.tipo"
                                   "  where y.typtype = 'd' or (not b.elementos and y.typcategory = 'A' and y.typelem <> 0))"
                                   " select a.attname::text as nome, format_type(a.atttypid, a.atttypmod) as tipo,"
                                   " coalesce((select case when b.elementos then 2 else 1 end from b where b.attnum = a.attnum"
                                   "  and b.tipo = 'pg_catalog.timestamptz'::pg_catalog.regtype limit 1), 0) as utc"
                                   " from a order by a.attnum"),
                    {tabela});
    ColunasLinha colunas;
    // A server without the 8-byte hash of text journals md5, told apart per run and table like an older tool's.
    colunas.curto = c.servidor().temHashCurto();
    for (int i = 0; i < r.linhas(); ++i) {
        colunas.nomes << r.texto(i, QStringLiteral("nome"));
        colunas.tipos << r.texto(i, QStringLiteral("tipo"));
        colunas.utc << EmUtc(r.inteiro(i, QStringLiteral("utc")));
    }
    return colunas;
}

QString Assinatura(const ColunasLinha& colunas, const QString& alias)
{
    QStringList valores;
    for (qsizetype i = 0; i < colunas.nomes.size(); ++i) {
        const QString valor = alias + u'.' + Identificador(colunas.nomes[i]);
        switch (UtcDe(colunas, i)) {
        case EmUtc::Nao:
            valores << valor;
            break;
        case EmUtc::Valor:
            // Written as runs before domains were followed wrote it for timestamptz itself: the same text, the same hash.
            valores << (colunas.tipos[i] == TimestampTz ? QStringLiteral("(%1 at time zone 'UTC')").arg(valor)
                                                        : QStringLiteral("(%1::pg_catalog.timestamptz at time zone 'UTC')").arg(valor));
            break;
        case EmUtc::Elementos:
            // The bounds too, and null apart from empty: two arrays that differ only there are different rows.
            valores << QStringLiteral(
                           "case when %1 is null then null else coalesce(pg_catalog.array_dims(%1::pg_catalog.timestamptz[]), '')"
                           " || (select coalesce(pg_catalog.array_agg(e.x at time zone 'UTC' order by e.n)::text, '{}')"
                           " from pg_catalog.unnest(%1::pg_catalog.timestamptz[]) with ordinality e(x, n)) end")
                           .arg(valor);
            break;
        }
    }
    return (colunas.curto ? QStringLiteral("hashtextextended(row(%1)::text, 0)") : QStringLiteral("md5(row(%1)::text)::uuid"))
        .arg(valores.join(QStringLiteral(", ")));
}

QString ColunaAssinaturas(const ColunasLinha& colunas)
{
    return colunas.curto ? QStringLiteral("hashes_curtos") : QStringLiteral("hashes");
}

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
    const dados::Resultado r = c.executa(QStringLiteral("select tabela, array_to_string(nomes, chr(31)) as nomes,"
                                                        " array_to_string(tipos, chr(31)) as tipos, curtos from %1 where rodada = $1")
                                             .arg(diario::Colunas),
                                         {rodada});
    QMap<QString, ColunasLinha> colunas;
    for (int i = 0; i < r.linhas(); ++i) {
        ColunasLinha daRodada;
        daRodada.nomes = r.texto(i, QStringLiteral("nomes")).split(Separador, Qt::SkipEmptyParts);
        for (const QString& tipo : r.texto(i, QStringLiteral("tipos")).split(Separador, Qt::SkipEmptyParts))
            LeTipoGravado(tipo, daRodada);
        daRodada.curto = r.booleano(i, QStringLiteral("curtos"));
        colunas.insert(r.texto(i, QStringLiteral("tabela")).toLower(), daRodada);
    }
    return colunas;
}

QString DesdobraAssinaturas(const QString& j, const ColunasLinha& colunas)
{
    return QStringLiteral("cross join lateral unnest(%1.%2, %1.codmers) as k(h, codmer)").arg(j, ColunaAssinaturas(colunas));
}

void FixaTextoDasLinhas(ConexaoPg& c)
{
    c.executaScript(
        QStringLiteral("set datestyle = 'ISO'; set intervalstyle = 'postgres'; set extra_float_digits = 1; set bytea_output = 'hex'"));
}

void GravaColunas(ConexaoPg& c, qint64 rodada, const QString& tabela, const ColunasLinha& colunas)
{
    QStringList tipos;
    for (qsizetype i = 0; i < colunas.tipos.size(); ++i)
        tipos << TipoGravado(colunas.tipos[i], UtcDe(colunas, i));
    c.executa(QStringLiteral("insert into %1 (rodada, tabela, nomes, tipos, curtos) values ($1, $2, string_to_array($3, chr(31)),"
                             " string_to_array($4, chr(31)), $5) on conflict do nothing")
                  .arg(diario::Colunas),
              {rodada, tabela, colunas.nomes.join(Separador), tipos.join(Separador), colunas.curto});
}

void ConverteLinhasInteiras(ConexaoPg& c)
{
    FixaTextoDasLinhas(c);
    const dados::Resultado r
        = c.executa(QStringLiteral("select distinct rodada, tabela from %1 where jsonb_typeof(chaves) = 'array'").arg(diario::Repontado));
    for (int i = 0; i < r.linhas(); ++i) {
        const qint64 rodada = r.inteiro(i, QStringLiteral("rodada"));
        const QString tabela = r.texto(i, QStringLiteral("tabela"));
        const QString nome = TabelaDaLista(tabela);
        if (nome.isEmpty()
            || !c.executa(QStringLiteral("select to_regclass($1) is not null as existe"), {nome}).booleano(0, QStringLiteral("existe")))
            continue;
        // The columns the rows were written with: one added since is not in them.
        const QStringList escritas
            = c.executa(QStringLiteral("select string_agg(k, chr(31)) as nomes from (select chaves->0 as e from %1 where rodada = $1"
                                       " and tabela = $2 and jsonb_typeof(chaves) = 'array' limit 1) x, jsonb_object_keys(x.e) k")
                            .arg(diario::Repontado),
                        {rodada, tabela})
                  .texto(0, QStringLiteral("nomes"))
                  .split(Separador);
        const ColunasLinha agora = ColunasDaLinha(c, nome);
        ColunasLinha colunas;
        for (qsizetype n = 0; n < agora.nomes.size(); ++n)
            if (escritas.contains(agora.nomes[n])) {
                colunas.nomes << agora.nomes[n];
                colunas.tipos << agora.tipos[n];
                colunas.utc << agora.utc[n];
            }
        // Rows that no longer fit the table stay whole: their undo finds them changed.
        try {
            dados::Transacao ponto(c);
            GravaColunas(c, rodada, tabela, colunas);
            c.executa(QStringLiteral("update %1 j set hashes = (select array_agg(%2 order by e.n) from jsonb_array_elements(j.chaves)"
                                     " with ordinality e(v, n) cross join lateral jsonb_populate_record(null::%3, e.v) r), chaves = null"
                                     " where rodada = $1 and tabela = $2 and jsonb_typeof(chaves) = 'array'")
                          .arg(diario::Repontado, Assinatura(colunas, QStringLiteral("r")), nome),
                      {rodada, tabela});
            ponto.commit();
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
        }
    }
}

} // namespace diario
