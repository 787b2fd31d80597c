#include "app/core/regras/Regras.h"

#include "app/core/dados/Comando.h"

#include <QRegularExpression>
#include <QSet>

namespace regras {

namespace {

// A fragment of SQL from its template and what fills its slots, in pairs.
QString Trecho(const QString& modelo, std::initializer_list<std::pair<const char*, QString>> trechos)
{
    dados::Comando sql(modelo);
    for (const auto& [slot, trecho] : trechos)
        sql.trecho(QLatin1String(slot), trecho);
    return sql.texto();
}

} // namespace

Regras::Regras(const OpcoesMesclagem& opcoes)
    : cores_(!opcoes.tirarCores), tamanhos_(!opcoes.tirarTamanhos), equivalentes_(opcoes.codigosEquivalentes)
{}

QStringList Regras::chave() const
{
    QStringList colunas = {chaveCodbar(loja::Codbar)};
    if (cores_)
        colunas << loja::Cor;
    if (tamanhos_)
        colunas << loja::Tamanho;
    return colunas;
}

QString Regras::corDoGrupo() const { return cores_ ? loja::Cor : QStringLiteral("null"); }
QString Regras::tamanhoDoGrupo() const { return tamanhos_ ? loja::Tamanho : QStringLiteral("null"); }

QString Regras::podeAgrupar(const QString& produto)
{
    // Products without a barcode are not duplicates of each other: null, empty and only blanks alike (an import that
    // wrote ' ' would otherwise fold hundreds of unrelated products into one).
    return (produto.isEmpty() ? QString() : produto + u'.') + loja::Codbar + QStringLiteral(" ~ '[^[:space:]]'");
}

QString Regras::generico(const QString& codbar)
{
    // Letters as classes of both cases rather than a case-insensitive match, which follows the database's locale; the
    // digits spelt out rather than a back-reference, whose backslash a server without standard_conforming_strings
    // would read otherwise.
    QStringList formas = {QStringLiteral("0+")};
    for (char digito = '1'; digito <= '9'; ++digito)
        formas << QChar::fromLatin1(digito) + u'{' + QString::number(RepeticoesGenerico) + QStringLiteral(",}");
    formas << QStringLiteral("[sS][eE][mM][-_.[:space:]]*[gG][tT][iI][nN]");
    // The pattern is a literal of the statement: a slot inside its quotes would be text.
    return u'(' + codbar + QStringLiteral(" ~ '^[[:space:]]*(") + formas.join(u'|') + QStringLiteral(")[[:space:]]*$')");
}

QString Regras::agrupaveis(const QString& produto, bool filtraCodbar)
{
    if (filtraCodbar)
        return podeAgrupar(produto);
    return podeAgrupar(produto) + QStringLiteral(" and not ") + generico((produto.isEmpty() ? QString() : produto + u'.') + loja::Codbar);
}

QString Regras::genericos()
{
    return Trecho(QStringLiteral(R"(select codbar, count(*) as qua
  from :produtos
 where :generico
 group by codbar
having count(*) >= :minimo)"),
                  {{"produtos", loja::Produtos}, {"generico", generico(loja::Codbar)}, {"minimo", QString::number(MinimoProdutos)}});
}

QString Regras::dobraDescricao(const QString& descricao)
{
    const QString decomposto = descricao.normalized(QString::NormalizationForm_KD);
    QString texto;
    texto.reserve(decomposto.size());
    for (qsizetype i = 0; i < decomposto.size(); ++i) {
        const QChar c = decomposto[i];
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const bool entreDigitos = (c == u',' || c == u'.') && !texto.isEmpty() && texto.back().isDigit() && i + 1 < decomposto.size()
            && decomposto[i + 1].isDigit();
        texto += c.isLetterOrNumber() ? c : entreDigitos ? QChar(u',') : QChar(u' ');
    }
    static const QRegularExpression unidade(QStringLiteral("(\\d) +(kg|g|gr|mg|l|lt|ml|un|und|cm|mm|m)\\b"));
    texto = texto.toCaseFolded().replace(unidade, QStringLiteral("\\1\\2"));
    return texto.simplified();
}

namespace {

QSet<QString> Trigramas(const QString& dobrada)
{
    QSet<QString> trigramas;
    for (const QString& palavra : dobrada.split(u' ', Qt::SkipEmptyParts)) {
        const QString p = QStringLiteral("  ") + palavra + u' ';
        for (qsizetype i = 0; i + 3 <= p.size(); ++i)
            trigramas.insert(p.mid(i, 3));
    }
    return trigramas;
}

} // namespace

double Regras::semelhanca(const QString& a, const QString& b)
{
    const QSet<QString> ta = Trigramas(dobraDescricao(a));
    const QSet<QString> tb = Trigramas(dobraDescricao(b));
    if (ta.isEmpty() || tb.isEmpty())
        return 1.0; // nothing to tell them apart by: a blank description is no sign of another product
    const qsizetype comuns = QSet<QString>(ta).intersect(tb).size();
    return double(comuns) / double(ta.size() + tb.size() - comuns);
}

QList<qsizetype> Regras::destoantes(const QString& sobrevivente, const QStringList& duplicados)
{
    QList<qsizetype> posicoes;
    for (qsizetype i = 0; i < duplicados.size(); ++i)
        if (!parecidas(sobrevivente, duplicados[i]))
            posicoes << i;
    return posicoes;
}

QString Regras::motivoDestoantes(const QString& sobrevivente, const QStringList& outras)
{
    QStringList entre;
    for (const QString& d : outras)
        entre << u'"' + d.simplified() + u'"';
    return QStringLiteral("descrições diferentes, talvez produtos diferentes: \"%1\" e %2")
        .arg(sobrevivente.simplified(), entre.join(QStringLiteral(", ")));
}

namespace {

// The blanks trimmed around a GTIN, spelt out: what the server's own class of spaces holds depends on its locale.
const QString BrancosGtin = QStringLiteral("' ' || chr(9) || chr(10) || chr(11) || chr(12) || chr(13)");
// A barcode's digits have a GTIN's shape: asked once, by the one pattern, so that what follows works on plain text.
QString FormaGtin(const QString& codbar)
{
    return Trecho(QStringLiteral("btrim(:codbar, :brancos) ~ '^([0-9]{8}|[0-9]{12,14})$'"), {{"codbar", codbar}, {"brancos", BrancosGtin}});
}

} // namespace

QString Regras::digitosGtin(const QString& codbar)
{
    return Trecho(QStringLiteral("(case when :forma then btrim(:codbar, :brancos) end)"),
                  {{"forma", FormaGtin(codbar)}, {"codbar", codbar}, {"brancos", BrancosGtin}});
}

QString Regras::gtin(const QString& codbar)
{
    return Trecho(QStringLiteral("lpad(:digitos, 14, '0')"), {{"digitos", digitosGtin(codbar)}});
}

// The shape asked once; the check digit then over the padded digits, without the pattern again for each of them.
QString Regras::gtinValido(const QString& codbar)
{
    const QString g = Trecho(QStringLiteral("lpad(btrim(:codbar, :brancos), 14, '0')"), {{"codbar", codbar}, {"brancos", BrancosGtin}});
    return Trecho(QStringLiteral("(case when :forma then (case when :confere then :gtin end) end)"),
                  {{"forma", FormaGtin(codbar)}, {"confere", digitoConfere(g)}, {"gtin", g}});
}

QString Regras::chaveCodbar(const QString& codbar) const
{
    return equivalentes_ ? Trecho(QStringLiteral("coalesce(:gtin, :codbar)"), {{"gtin", gtinValido(codbar)}, {"codbar", codbar}}) : codbar;
}

QString Regras::digitoConfere(const QString& gtin14)
{
    QStringList termos;
    for (int i = 1; i <= 13; ++i)
        termos << Trecho(QStringLiteral(":peso * substr(:gtin, :posicao, 1)::int"),
                         {{"peso", QString::number(i % 2 == 1 ? 3 : 1)}, {"gtin", gtin14}, {"posicao", QString::number(i)}});
    return Trecho(QStringLiteral("((10 - (:termos) % 10) % 10 = substr(:gtin, 14, 1)::int)"),
                  {{"termos", termos.join(QStringLiteral(" + "))}, {"gtin", gtin14}});
}

bool Regras::soBrancos(const QString& codbar) { return !codbar.isEmpty() && codbar.trimmed().isEmpty(); }

QString Regras::pertence(const QString& produto, const QString& grupo) const
{
    const auto coluna = [](const QString& alias, const QString& nome) -> QString { return alias + u'.' + nome; };
    QStringList condicoes = {coluna(produto, loja::Codbar) + QStringLiteral(" = ") + coluna(grupo, loja::Codbar)};
    if (equivalentes_) {
        // Equal keys end in the same seven characters but blanks (a GTIN has eight digits or more, its forms differ in
        // leading zeros and blanks): that cheap test is what the join hashes, and the key, behind "is true" so that it is
        // not hashed too, is worked out only for the few products it lets through. Hashing the key itself would work it
        // out for every product of the store, batch after batch.
        const auto final = [&](const QString& p) {
            return Trecho(QStringLiteral("right(rtrim(:codbar, :brancos), 7)"),
                          {{"codbar", coluna(p, loja::Codbar)}, {"brancos", BrancosGtin}});
        };
        condicoes
            = {final(produto) + QStringLiteral(" = ") + final(grupo),
               Trecho(QStringLiteral("(:produto = :grupo) is true"),
                      {{"produto", chaveCodbar(coluna(produto, loja::Codbar))}, {"grupo", chaveCodbar(coluna(grupo, loja::Codbar))}})};
    }
    for (const auto& [conta, nome] : {std::pair{cores_, loja::Cor}, std::pair{tamanhos_, loja::Tamanho}})
        if (conta)
            condicoes << coluna(produto, nome) + QStringLiteral(" is not distinct from ") + coluna(grupo, nome);
    return condicoes.join(QStringLiteral(" and "));
}

QString Regras::codigoExtra(const QString& codigo)
{
    const QString texto = codigo + QStringLiteral("::text");
    const QString tamanho = QString::number(MascaraCodigoExtra.size());
    return Trecho(
        QStringLiteral("case when length(:texto) < :tamanho then left(:mascara, :tamanho - length(:texto)) || :texto else :texto end"),
        {{"texto", texto}, {"tamanho", tamanho}, {"mascara", u'\'' + MascaraCodigoExtra + u'\''}});
}

dados::Comando Regras::grupos(const QString& codbar) const
{
    dados::Comando sql(QStringLiteral(R"(select row_number() over (order by :ordem) as ordem, :codbar as codbar, count(*) as qua,
       :cor as codpad, :tamanho as codtam, :sobrevivente as cod
  from :produtos
 where :agrupaveis
   :filtro
 group by :ordem)"));
    const bool filtra = !codbar.isEmpty();
    QString filtro;
    if (filtra) {
        const QString dado = sql.valor(codbar);
        filtro = equivalentes_ ? Trecho(QStringLiteral("and :chave = :dado"),
                                        {{"chave", chaveCodbar(loja::Codbar)}, {"dado", chaveCodbar(dado + QStringLiteral("::text"))}})
                               : QStringLiteral("and codbar = ") + dado;
    }
    // An equivalent group's barcode is its survivor's, as written: the survivor keeps it, and the journal and the undo
    // find the group by it.
    sql.trecho(QStringLiteral("codbar"), equivalentes_ ? QStringLiteral("(array_agg(codbar order by cod desc))[1]") : loja::Codbar);
    sql.trecho(QStringLiteral("ordem"), chave().join(QStringLiteral(", "))).trecho(QStringLiteral("filtro"), filtro);
    sql.trecho(QStringLiteral("cor"), corDoGrupo()).trecho(QStringLiteral("tamanho"), tamanhoDoGrupo());
    sql.trecho(QStringLiteral("sobrevivente"), sobrevivente(loja::Codigo)).trecho(QStringLiteral("produtos"), loja::Produtos);
    return sql.trecho(QStringLiteral("agrupaveis"), agrupaveis(QString(), filtra));
}

QString Regras::temDuplicados(const QString& grupo) { return grupo + QStringLiteral(".qua >= ") + QString::number(MinimoProdutos); }

QString Regras::duplicados(const QString& grupos, const QString& juncoes) const
{
    return QStringList{
        QStringLiteral("from ") + grupos + QStringLiteral(" g") + juncoes,
        QStringLiteral("join ") + loja::Produtos + QStringLiteral(" m on ") + pertence(QStringLiteral("m"), QStringLiteral("g"))
            + QStringLiteral(" and m.cod <> g.cod"),
        QStringLiteral("where ") + temDuplicados(QStringLiteral("g")),
    }
        .join(u'\n');
}

QString Regras::mapeamento(const QString& grupos) const
{
    return QStringLiteral("select g.ordem, m.cod as duplicado, g.cod as sobrevivente\n") + duplicados(grupos);
}

const QList<Regras::ColunaSobrevivente>& Regras::colunasSobrevivente()
{
    using Quando = ColunaSobrevivente::Quando;
    // The size before the colour, as the survivor update has always written them.
    static const QList<ColunaSobrevivente> colunas = {
        {loja::Tamanho, QStringLiteral("''"), Quando::SemTamanhos},
        {loja::Cor, QStringLiteral("''"), Quando::SemCores},
        {loja::Filtro, QStringLiteral("0"), Quando::Sempre},
    };
    return colunas;
}

bool Regras::muda(const ColunaSobrevivente& coluna) const
{
    switch (coluna.quando) {
    case ColunaSobrevivente::Quando::SemCores:
        return !cores_;
    case ColunaSobrevivente::Quando::SemTamanhos:
        return !tamanhos_;
    case ColunaSobrevivente::Quando::Sempre:
        break;
    }
    return true;
}

QString Regras::atualizacaoSobrevivente(const QString& condicao) const
{
    QStringList atribuicoes;
    for (const ColunaSobrevivente& c : colunasSobrevivente())
        if (muda(c))
            atribuicoes << c.coluna + u'=' + c.valor;
    return Trecho(QStringLiteral("update :produtos set\n:atribuicoes where cod :condicao"),
                  {{"produtos", loja::Produtos}, {"atribuicoes", atribuicoes.join(QStringLiteral(",\n"))}, {"condicao", condicao}});
}

QString Regras::mudaSobrevivente(const QString& produto) const
{
    QStringList condicoes;
    for (const ColunaSobrevivente& c : colunasSobrevivente())
        if (muda(c))
            condicoes << produto + u'.' + c.coluna + QStringLiteral(" is distinct from ") + c.valor;
    return u'(' + condicoes.join(QStringLiteral(" or ")) + u')';
}

QString Regras::repontamento(const QString& tabela, const QString& mapa)
{
    return Trecho(QStringLiteral(R"(Update :tabela as t
set codmer = m.sobrevivente
from :mapa m
where t.codmer = m.duplicado)"),
                  {{"tabela", tabela}, {"mapa", mapa}});
}

// By code, through mercador's key: given a subquery, the planner reads the whole table for a batch's few thousand.
QString Regras::exclusaoDuplicados(const QString& mapa)
{
    return Trecho(QStringLiteral("delete from :produtos where cod = any(array(select duplicado from :mapa))"),
                  {{"produtos", loja::Produtos}, {"mapa", mapa}});
}

QString Regras::exclusaoPrecos(const QString& mapa, const QString& condicao)
{
    return Trecho(QStringLiteral("delete from :precos t where t.codmer in (select duplicado from :mapa):condicao"),
                  {{"precos", tabelaPrecos()}, {"mapa", mapa}, {"condicao", condicao}});
}

dados::Comando Regras::tipoCodmer(const dados::Comando& tabela)
{
    dados::Comando sql(QStringLiteral(R"((select format_type(a.atttypid, a.atttypmod)
   from pg_attribute a, pg_attribute p
  where a.attrelid = :tabela and a.attname = :codmer and not a.attisdropped
    and p.attrelid = to_regclass(:produtos) and p.attname = :codigo and a.atttypid = p.atttypid
    and a.atttypid in ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'numeric'::regtype)))"));
    sql.trecho(QStringLiteral("tabela"), tabela).valor(QStringLiteral("codmer"), loja::Codmer);
    return sql.valor(QStringLiteral("produtos"), loja::Produtos).valor(QStringLiteral("codigo"), loja::Codigo);
}

dados::Comando Regras::indexada(const dados::Comando& tabela, const QString& coluna)
{
    dados::Comando sql(QStringLiteral(R"(exists (select 1
                 from pg_index i
                 join pg_attribute a on a.attrelid = i.indrelid and a.attnum = i.indkey[0]
                where i.indrelid = :tabela and a.attname = :coluna and i.indisvalid and i.indpred is null))"));
    return sql.trecho(QStringLiteral("tabela"), tabela).valor(QStringLiteral("coluna"), coluna);
}

namespace {

// The oid of the table named `tabela`, null for one the database lacks.
dados::Comando Oid(const QString& tabela)
{
    dados::Comando sql(QStringLiteral("to_regclass(:tabela)"));
    return sql.valor(QStringLiteral("tabela"), tabela);
}

} // namespace

dados::Comando Regras::consultaTipoCodmer(const QString& tabela)
{
    return dados::Comando(QStringLiteral("select :tipo as format_type")).trecho(QStringLiteral("tipo"), tipoCodmer(Oid(tabela)));
}

dados::Comando Regras::consultaIndice(const QString& tabela, const QString& coluna)
{
    return dados::Comando(QStringLiteral("select :indexada as indexada")).trecho(QStringLiteral("indexada"), indexada(Oid(tabela), coluna));
}

QString Regras::insercaoCodigosExtras(const QString& mapa, const QString& formas)
{
    const QString extra = codigoExtra(QStringLiteral("m.duplicado"));
    if (formas.isEmpty())
        return Trecho(QStringLiteral(R"(insert into :extras (codbar, codmer)
select :extra, m.sobrevivente
from :mapa m order by m.ordem, m.duplicado)"),
                      {{"extras", loja::CodigosExtras}, {"extra", extra}, {"mapa", mapa}});
    return Trecho(QStringLiteral(R"(insert into :extras (codbar, codmer)
select e.codbar, e.sobrevivente from (
select m.ordem, 0 as vez, m.duplicado, :extra as codbar, m.sobrevivente from :mapa m
union all
select f.ordem, 1, null, f.forma, f.sobrevivente from :formas f
where not exists (select 1 from :extras x where x.codmer = f.sobrevivente and x.codbar = f.forma)) e
order by e.ordem, e.vez, e.duplicado, e.codbar)"),
                  {{"extras", loja::CodigosExtras}, {"extra", extra}, {"mapa", mapa}, {"formas", formas}});
}

QString Regras::formasEquivalentes(const QString& mapa)
{
    // A form that differs from the survivor's barcode only by its blanks is still gained, as its digits alone: the
    // scanner reads those.
    return Trecho(QStringLiteral(R"(select distinct m.ordem, :sai as forma, m.sobrevivente
  from :mapa m
  join :produtos d on d.cod = m.duplicado
  join :produtos s on s.cod = m.sobrevivente
 where d.codbar <> s.codbar and :sai <> s.codbar)"),
                  {{"sai", digitosGtin(QStringLiteral("d.codbar"))}, {"mapa", mapa}, {"produtos", loja::Produtos}});
}

QString Regras::linhaErro(const QString& tabela, const QString& lista) { return QStringLiteral("erro:") + tabela + u' ' + lista; }

QString Regras::linhaRecusa(const QString& tabela, const QString& lista, const QString& motivo)
{
    return linhaErro(tabela, lista) + QStringLiteral(" (grupo não mesclado: ") + motivo + u')';
}

} // namespace regras
