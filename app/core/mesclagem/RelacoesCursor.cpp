/*
 * Keeps a run's groups and mapping without creating tables. agrupa must come first: it learns the
 * column types and the encoding and opens a cursor that outlives its transaction. Groups are then
 * fetched forward into a list, iniciaLote picks the range in hand, and mapeia fills a mapping held
 * in memory, which the substitution and refusal steps edit. executa writes both into each
 * statement that names them, so a change in memory shows in the next statement.
 */
#include "app/core/mesclagem/RelacoesCursor.h"

using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

namespace {

const QString NomeGrupos = QStringLiteral("mesclagem_grupos");
const QString NomeMapa = QStringLiteral("mesclagem_mapa");
// This name contains the groups' name, which executa searches for, so the cursor's own statements
// go straight to c_; otherwise a relation would be put in front of them.
const QString Cursor = QStringLiteral("mesclagem_grupos_lidos");

// An array literal of the given elements; null QStrings are SQL nulls, anything else is quoted.
QString Arranjo(const QStringList& elementos)
{
    // Elements are not escaped, so they must hold no quote or backslash; the callers pass hex
    // digits. The quotes keep an empty string apart from a null: "6162" and a null give
    // '{"6162",NULL}'.
    QStringList partes;
    partes.reserve(elementos.size());
    for (const QString& e : elementos)
        partes << (e.isNull() ? QStringLiteral("NULL") : u'"' + e + u'"');
    return u"'{" + partes.join(u',') + u"}'";
}

QString Arranjo(const QList<qint64>& numeros) { return u'\'' + dados::ListaSql(numeros) + u'\''; }

// A name the server gave (an encoding, a type), quoted as a text constant.
QString Literal(const QString& nome) { return u'\'' + QString(nome).replace(u'\'', QStringLiteral("''")) + u'\''; }

} // namespace

RelacoesCursor::RelacoesCursor(dados::ConexaoPg& conexao, const Regras& regras, const OpcoesMesclagem& opcoes)
    : RelacoesTrabalho(conexao, regras, opcoes, NomeGrupos, NomeMapa)
{}

RelacoesCursor::~RelacoesCursor()
{
    // A held cursor stays open until it is closed or the session ends. The flag is set once the
    // declare has succeeded, and no exception may leave a destructor.
    if (!aberto_)
        return;
    try {
        c_.executa(QStringLiteral("close ") + Cursor);
    } catch (...) {
        // A broken connection takes its cursors with it.
    }
}

// A text column as the database's own bytes, so that a store in another encoding matches exactly as on the server.
QString RelacoesCursor::bytes(const QString& coluna) const
{
    // A null column stays null through these calls. The hex depends on the encoding: é is c3a9 in
    // UTF8 and e9 in LATIN1.
    dados::Comando sql(QStringLiteral("encode(convert_to(:coluna::text, :codificacao), 'hex')"));
    return sql.trecho(QStringLiteral("coluna"), coluna).trecho(QStringLiteral("codificacao"), Literal(codificacao_)).texto();
}

qint64 RelacoesCursor::agrupa()
{
    // format_type keeps length and precision, so the values sent back later are cast to exactly
    // the type of the column they are compared with.
    const dados::Resultado tipos = c_.executa(
        QStringLiteral("select attname, format_type(atttypid, atttypmod) as tipo from pg_attribute where attrelid = 'mercador'::regclass"
                       " and attname in ('cod', 'codbar', 'codpad', 'codtam')"));
    for (int i = 0; i < tipos.linhas(); ++i)
        tipos_.insert(tipos.texto(i, QStringLiteral("attname")), tipos.texto(i, QStringLiteral("tipo")));
    codificacao_ = c_.executa(QStringLiteral("select getdatabaseencoding() as codificacao")).texto(0, QStringLiteral("codificacao"));
    // "with hold" lets the rows outlive the commit, and "no scroll" means they can be read forward
    // only. The two window counts repeat the totals on every row, so the first row fetched is
    // enough to know them.
    dados::Comando sql(QStringLiteral(R"(declare :cursor no scroll cursor with hold for
select g.ordem, :codbar as codbar, g.qua, :codpad as codpad, :codtam as codtam, g.cod, g.codbar as legenda,
       count(*) over () as total, count(*) filter (where :comDuplicados) over () as com_duplicados
  from (:grupos) g(ordem, codbar, qua, codpad, codtam, cod)
 order by g.ordem)"));
    sql.trecho(QStringLiteral("cursor"), Cursor).trecho(QStringLiteral("codbar"), bytes(QStringLiteral("g.codbar")));
    sql.trecho(QStringLiteral("codpad"), bytes(QStringLiteral("g.codpad")))
        .trecho(QStringLiteral("codtam"), bytes(QStringLiteral("g.codtam")));
    sql.trecho(QStringLiteral("comDuplicados"), Regras::temDuplicados(QStringLiteral("g")))
        .trecho(QStringLiteral("grupos"), selecaoGrupos());
    // The server computes and stores a held cursor's rows at commit, so the raised work_mem has to
    // be set in this same transaction; "set local" ends with it. Later changes in the store no
    // longer alter the grouping.
    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(sql);
    aberto_ = true;
    transacao.commit();
    lidos_ = 0;
    // One row is fetched just for the totals it carries.
    buscaGrupos(1);
    return totalGrupos_;
}

// Brings the held grouping over up to group `ate`.
void RelacoesCursor::buscaGrupos(qint64 ate)
{
    // The cursor cannot go back, so groups already read are not asked for again. With 40 read and
    // ate at 100, the next 60 are fetched; near the end fewer may come.
    if (ate <= lidos_)
        return;
    dados::Comando sql(QStringLiteral("fetch forward :quantos from :cursor"));
    const dados::Resultado r
        = c_.executa(sql.trecho(QStringLiteral("quantos"), QString::number(ate - lidos_)).trecho(QStringLiteral("cursor"), Cursor));
    for (int i = 0; i < r.linhas(); ++i) {
        GrupoLido g;
        g.ordem = r.inteiro(i, QStringLiteral("ordem"));
        g.codbar = r.texto(i, QStringLiteral("codbar"));
        g.qua = r.inteiro(i, QStringLiteral("qua"));
        g.codpad = r.texto(i, QStringLiteral("codpad"));
        g.codtam = r.texto(i, QStringLiteral("codtam"));
        g.cod = r.inteiro(i, QStringLiteral("cod"));
        g.legenda = r.texto(i, QStringLiteral("legenda"));
        if (lidos_ == 0) {
            totalGrupos_ = r.inteiro(i, QStringLiteral("total"));
            comDuplicados_ = r.inteiro(i, QStringLiteral("com_duplicados"));
        }
        // The group's number doubles as the count of rows read, which holds because groups are
        // numbered from 1 without gaps.
        lidos_ = g.ordem;
        gruposLidos_.append(g);
    }
}

std::optional<qint64> RelacoesCursor::enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n)
{
    // Groups before primeiro are dropped for good, so later calls must not ask for earlier ones.
    // The count below starts at the front of the list, and stops at ate because more may have been
    // read already. If groups 6 and 8 have duplicates, asking for the second between 5 and 9
    // answers 8.
    while (!gruposLidos_.isEmpty() && gruposLidos_.first().ordem < primeiro)
        gruposLidos_.removeFirst();
    buscaGrupos(ate);
    qint64 comDuplicados = 0;
    for (const GrupoLido& g : std::as_const(gruposLidos_))
        if (g.ordem <= ate && Regras::temDuplicados(g.qua) && ++comDuplicados == n)
            return g.ordem;
    return std::nullopt;
}

QStringList RelacoesCursor::codbars(qint64 primeiro, qint64 ultimo)
{
    QStringList codbars;
    // The whole range must already be fetched and not yet dropped, since lido reads nothing from
    // the server.
    for (qint64 k = primeiro; k <= ultimo; ++k)
        codbars << lido(k).legenda;
    return codbars;
}

void RelacoesCursor::iniciaLote(qint64 primeiro, qint64 ultimo)
{
    primeiro_ = primeiro;
    ultimo_ = ultimo;
    // Substitutes and links belong to one batch; left over, they would be written into the next
    // batch's relations.
    substitutos_.clear();
    mapaLido_.clear();
}

QStringList RelacoesCursor::mapeia(const dados::Comando& selecao)
{
    const dados::Resultado r = executa(selecao);
    QStringList codigos;
    for (int i = 0; i < r.linhas(); ++i) {
        // Links are appended, so iniciaLote must have emptied the mapping first.
        mapaLido_.append({r.inteiro(i, QStringLiteral("ordem")), r.inteiro(i, QStringLiteral("duplicado")),
                          r.inteiro(i, QStringLiteral("sobrevivente"))});
        codigos << r.texto(i, QStringLiteral("duplicado"));
    }
    return codigos;
}

qint64 RelacoesCursor::substituiSobreviventesAusentes()
{
    const dados::Resultado r = executa(novosSobreviventes());
    // The substitutes are kept as well as applied, because relacaoGrupos also needs them for the
    // group's cod.
    for (int i = 0; i < r.linhas(); ++i)
        substitutos_.insert(r.inteiro(i, QStringLiteral("ordem")), r.inteiro(i, QStringLiteral("novo")));
    const qsizetype antes = mapaLido_.size();
    // With 10 and 12 mapped to a missing 15 and 12 as the substitute, the links become 10 to 12
    // and 12 to 12. The second is removed, since a product must not be merged into itself, and the
    // answer is 1.
    for (Ligacao& l : mapaLido_)
        l.sobrevivente = substitutos_.value(l.ordem, l.sobrevivente);
    mapaLido_.removeIf([](const Ligacao& l) { return l.duplicado == l.sobrevivente; });
    return antes - mapaLido_.size();
}

qint64 RelacoesCursor::tiraRecusados(const QMap<qint64, QString>& recusas)
{
    // Just the keys of recusas matter here. The refused groups stay in the groups relation.
    return mapaLido_.removeIf([&](const Ligacao& l) { return recusas.contains(l.ordem); });
}

// The relations a statement names are put in front of it as common table expressions, made of the batch's groups and
// mapping that the tool holds.
dados::Resultado RelacoesCursor::executa(const QString& sql, const dados::Parametros& parametros)
{
    QStringList relacoes;
    if (sql.contains(NomeGrupos))
        relacoes << relacaoGrupos();
    if (sql.contains(NomeMapa))
        relacoes << relacaoMapa();
    if (relacoes.isEmpty())
        return c_.executa(sql, parametros);
    const QString inicio = QStringLiteral("with ");
    // A statement has a single "with" list, so the relations join the one already there. They go
    // first because a common table expression can refer to those before it.
    if (sql.startsWith(inicio, Qt::CaseInsensitive))
        return c_.executa(inicio + relacoes.join(QStringLiteral(",\n")) + QStringLiteral(",\n") + sql.mid(inicio.size()), parametros);
    return c_.executa(inicio + relacoes.join(QStringLiteral(",\n")) + u'\n' + sql, parametros);
}

// Numbers are consecutive, so the position is the distance from the first one held: if the list
// starts at 41, group 43 is at index 2. The reference lasts until the list changes.
const RelacoesCursor::GrupoLido& RelacoesCursor::lido(qint64 ordem) const { return gruposLidos_[ordem - gruposLidos_.first().ordem]; }

// The groups of the batch in hand, their texts turned back from the database's bytes into the columns' own types.
// Only hex digits and numbers go into the statement.
QString RelacoesCursor::relacaoGrupos() const
{
    QList<qint64> ordens, quantidades, codigos;
    QStringList codbars, codpads, codtams;
    for (qint64 k = primeiro_; k <= ultimo_; ++k) {
        const GrupoLido& g = lido(k);
        ordens << g.ordem;
        quantidades << g.qua;
        // A group whose survivor was replaced shows the new one, in agreement with the mapping.
        codigos << substitutos_.value(g.ordem, g.cod);
        codbars << g.codbar;
        codpads << g.codpad;
        codtams << g.codtam;
    }
    // Reverses bytes(): hex to bytes, bytes to text in the database's encoding, then the cast to
    // the column's type.
    const auto texto = [this](const QString& coluna) {
        dados::Comando sql(QStringLiteral("cast(convert_from(decode(x.:coluna, 'hex'), :codificacao) as :tipo)"));
        sql.trecho(QStringLiteral("coluna"), coluna).trecho(QStringLiteral("codificacao"), Literal(codificacao_));
        return sql.trecho(QStringLiteral("tipo"), tipos_.value(coluna)).texto();
    };
    // unnest pairs the arrays by position, so each must have one element per group, in the same
    // order.
    dados::Comando sql(QStringLiteral(R"(:nome (ordem, codbar, qua, codpad, codtam, cod) as (
         select x.ordem, :codbar, x.qua, :codpad, :codtam, cast(x.cod as :tipo)
           from unnest(:ordens::bigint[], :codbars::text[], :quantidades::bigint[], :codpads::text[], :codtams::text[],
                       :codigos::bigint[]) as x(ordem, codbar, qua, codpad, codtam, cod)))"));
    sql.trecho(QStringLiteral("nome"), NomeGrupos).trecho(QStringLiteral("codbar"), texto(QStringLiteral("codbar")));
    sql.trecho(QStringLiteral("codpad"), texto(QStringLiteral("codpad"))).trecho(QStringLiteral("codtam"), texto(QStringLiteral("codtam")));
    sql.trecho(QStringLiteral("tipo"), tipos_.value(QStringLiteral("cod"))).trecho(QStringLiteral("ordens"), Arranjo(ordens));
    sql.trecho(QStringLiteral("codbars"), Arranjo(codbars)).trecho(QStringLiteral("quantidades"), Arranjo(quantidades));
    sql.trecho(QStringLiteral("codpads"), Arranjo(codpads)).trecho(QStringLiteral("codtams"), Arranjo(codtams));
    return sql.trecho(QStringLiteral("codigos"), Arranjo(codigos)).texto();
}

QString RelacoesCursor::relacaoMapa() const
{
    QList<qint64> ordens, duplicados, sobreviventes;
    for (const Ligacao& l : mapaLido_) {
        ordens << l.ordem;
        duplicados << l.duplicado;
        sobreviventes << l.sobrevivente;
    }
    // Both product codes are cast to the type of mercador.cod, while ordem stays bigint as in the
    // groups relation, so the two join on it directly.
    dados::Comando sql(QStringLiteral(R"(:nome (ordem, duplicado, sobrevivente) as (
         select x.ordem, cast(x.duplicado as :tipo), cast(x.sobrevivente as :tipo)
           from unnest(:ordens::bigint[], :duplicados::bigint[], :sobreviventes::bigint[]) as x(ordem, duplicado, sobrevivente)))"));
    sql.trecho(QStringLiteral("nome"), NomeMapa).trecho(QStringLiteral("tipo"), tipos_.value(QStringLiteral("cod")));
    sql.trecho(QStringLiteral("ordens"), Arranjo(ordens)).trecho(QStringLiteral("duplicados"), Arranjo(duplicados));
    return sql.trecho(QStringLiteral("sobreviventes"), Arranjo(sobreviventes)).texto();
}

} // namespace mesclagem
