#include "app/core/regras/Regras.h"

#include <QRegularExpression>
#include <QSet>

namespace regras {

// The order matters: ResumoMesclagem::repontadas holds its counts by position in this list.
const QStringList& TabelasItens()
{
    static const QStringList tabelas = {
        QStringLiteral("ItePedSa"), QStringLiteral("ItePedEn"), QStringLiteral("IteDev"),   QStringLiteral("IteDevCo"),
        QStringLiteral("IteDifEs"), QStringLiteral("IteTroDe"), QStringLiteral("IteVenCo"), QStringLiteral("MerCodBar"),
    };
    return tabelas;
}

Regras::Regras(const OpcoesMesclagem& opcoes)
    : cores_(!opcoes.tirarCores), tamanhos_(!opcoes.tirarTamanhos), equivalentes_(opcoes.codigosEquivalentes)
{}

QStringList Regras::chave() const
{
    QStringList colunas = {chaveCodbar(QStringLiteral("codbar"))};
    if (cores_)
        colunas << QStringLiteral("codpad");
    if (tamanhos_)
        colunas << QStringLiteral("codtam");
    return colunas;
}

// A column left out of the key is still selected, as null, so the grouping has the same columns
// under every option.
QString Regras::corDoGrupo() const { return cores_ ? QStringLiteral("codpad") : QStringLiteral("null"); }
QString Regras::tamanhoDoGrupo() const { return tamanhos_ ? QStringLiteral("codtam") : QStringLiteral("null"); }

// An empty `produto` leaves the column unqualified. A null barcode makes the match null, which a
// where clause does not accept.
QString Regras::podeAgrupar(const QString& produto)
{
    // Products without a barcode are not duplicates of each other: null, empty and only blanks alike (an import that
    // wrote ' ' would otherwise fold hundreds of unrelated products into one).
    return (produto.isEmpty() ? QString() : produto + u'.') + QStringLiteral("codbar ~ '[^[:space:]]'");
}

QString Regras::generico(const QString& codbar)
{
    // Letters as classes of both cases rather than a case-insensitive match, which follows the database's locale; the
    // digits spelt out rather than a back-reference, whose backslash a server without standard_conforming_strings
    // would read otherwise.
    QStringList formas = {QStringLiteral("0+")};
    for (char digito = '1'; digito <= '9'; ++digito)
        formas << QStringLiteral("%1{%2,}").arg(QChar::fromLatin1(digito)).arg(RepeticoesGenerico);
    formas << QStringLiteral("[sS][eE][mM][-_.[:space:]]*[gG][tT][iI][nN]");
    return QStringLiteral("(%1 ~ '^[[:space:]]*(%2)[[:space:]]*$')").arg(codbar, formas.join(u'|'));
}

QString Regras::agrupaveis(const QString& produto, bool filtraCodbar)
{
    if (filtraCodbar)
        return podeAgrupar(produto);
    return podeAgrupar(produto) + QStringLiteral(" and not ")
        + generico((produto.isEmpty() ? QString() : produto + u'.') + QStringLiteral("codbar"));
}

QString Regras::genericos()
{
    return QStringLiteral("select codbar, count(*) as qua from mercador where %1 group by codbar having count(*) >= %2")
        .arg(generico(QStringLiteral("codbar")))
        .arg(MinimoProdutos);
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
QString FormaGtin(const QString& codbar) { return QStringLiteral("btrim(%1, %2) ~ '^([0-9]{8}|[0-9]{12,14})$'").arg(codbar, BrancosGtin); }

} // namespace

QString Regras::digitosGtin(const QString& codbar)
{
    return QStringLiteral("(case when %1 then btrim(%2, %3) end)").arg(FormaGtin(codbar), codbar, BrancosGtin);
}

QString Regras::gtin(const QString& codbar) { return QStringLiteral("lpad(%1, 14, '0')").arg(digitosGtin(codbar)); }

// The shape asked once; the check digit then over the padded digits, without the pattern again for each of them.
QString Regras::gtinValido(const QString& codbar)
{
    const QString g = QStringLiteral("lpad(btrim(%1, %2), 14, '0')").arg(codbar, BrancosGtin);
    return QStringLiteral("(case when %1 then (case when %2 then %3 end) end)").arg(FormaGtin(codbar), digitoConfere(g), g);
}

QString Regras::chaveCodbar(const QString& codbar) const
{
    return equivalentes_ ? QStringLiteral("coalesce(%1, %2)").arg(gtinValido(codbar), codbar) : codbar;
}

QString Regras::digitoConfere(const QString& gtin14)
{
    QStringList termos;
    for (int i = 1; i <= 13; ++i)
        termos << QStringLiteral("%1 * substr(%2, %3, 1)::int").arg(i % 2 == 1 ? 3 : 1).arg(gtin14).arg(i);
    return QStringLiteral("((10 - (%1) % 10) % 10 = substr(%2, 14, 1)::int)").arg(termos.join(QStringLiteral(" + ")), gtin14);
}

// Empty text answers false, because an empty barcode box means every barcode; "  " answers true.
bool Regras::soBrancos(const QString& codbar) { return !codbar.isEmpty() && codbar.trimmed().isEmpty(); }

QString Regras::pertence(const QString& produto, const QString& grupo) const
{
    QStringList condicoes = {QStringLiteral("%1.codbar = %2.codbar").arg(produto, grupo)};
    if (equivalentes_) {
        // Equal keys end in the same seven characters but blanks (a GTIN has eight digits or more, its forms differ in
        // leading zeros and blanks): that cheap test is what the join hashes, and the key, behind "is true" so that it is
        // not hashed too, is worked out only for the few products it lets through. Hashing the key itself would work it
        // out for every product of the store, batch after batch.
        const auto final = [&](const QString& p) { return QStringLiteral("right(rtrim(%1.codbar, %2), 7)").arg(p, BrancosGtin); };
        condicoes = {QStringLiteral("%1 = %2").arg(final(produto), final(grupo)),
                     QStringLiteral("(%1 = %2) is true")
                         .arg(chaveCodbar(produto + QStringLiteral(".codbar")), chaveCodbar(grupo + QStringLiteral(".codbar")))};
    }
    if (cores_)
        condicoes << QStringLiteral("%1.codpad is not distinct from %2.codpad").arg(produto, grupo);
    if (tamanhos_)
        condicoes << QStringLiteral("%1.codtam is not distinct from %2.codtam").arg(produto, grupo);
    return condicoes.join(QStringLiteral(" and "));
}

// Pads on the left with the mask's first characters: under a five-character mask, code 42 gets
// three of them. A longer code stays whole, where lpad would cut it.
QString Regras::codigoExtra(const QString& codigo)
{
    const QString texto = codigo + QStringLiteral("::text");
    const QString tamanho = QString::number(MascaraCodigoExtra.size());
    return QStringLiteral("case when length(%1) < %2 then left('%3', %2 - length(%1)) || %1 else %1 end")
        .arg(texto, tamanho, MascaraCodigoExtra);
}

QString Regras::grupos(bool filtraCodbar) const
{
    const QString ordem = chave().join(QStringLiteral(", "));
    // An equivalent group's barcode is its survivor's, as written: the survivor keeps it, and the journal and the undo
    // find the group by it.
    const QString codbar = equivalentes_ ? QStringLiteral("(array_agg(codbar order by cod desc))[1]") : QStringLiteral("codbar");
    QStringList sql = {
        QStringLiteral(
            "select row_number() over (order by %1) as ordem, %5 as codbar, count(*) as qua, %2 as codpad, %3 as codtam, %4 as cod")
            .arg(ordem, corDoGrupo(), tamanhoDoGrupo(), sobrevivente(QStringLiteral("cod")), codbar),
        QStringLiteral("from mercador where ") + agrupaveis(QString(), filtraCodbar),
    };
    if (filtraCodbar)
        sql << (equivalentes_
                    ? QStringLiteral("and %1 = %2").arg(chaveCodbar(QStringLiteral("codbar")), chaveCodbar(QStringLiteral("$1::text")))
                    : QStringLiteral("and codbar = $1"));
    sql << QStringLiteral("group by ") + ordem;
    return sql.join(u'\n');
}

QString Regras::temDuplicados(const QString& grupo) { return grupo + QStringLiteral(".qua >= ") + QString::number(MinimoProdutos); }

// One row per product to merge away: products 3, 7 and 9 with survivor 3 give 7 and 9. `juncoes`
// lands before the join with mercador and may refer to g.
QString Regras::duplicados(const QString& grupos, const QString& juncoes) const
{
    return QStringList{
        QStringLiteral("from ") + grupos + QStringLiteral(" g") + juncoes,
        QStringLiteral("join mercador m on ") + pertence(QStringLiteral("m"), QStringLiteral("g")) + QStringLiteral(" and m.cod <> g.cod"),
        QStringLiteral("where ") + temDuplicados(QStringLiteral("g")),
    }
        .join(u'\n');
}

QString Regras::mapeamento(const QString& grupos) const
{
    return QStringLiteral("select g.ordem, m.cod as duplicado, g.cod as sobrevivente\n") + duplicados(grupos);
}

// Shared by the update and by the test for a change, so both cover the same columns.
const QList<Regras::ColunaSobrevivente>& Regras::colunasSobrevivente()
{
    using Quando = ColunaSobrevivente::Quando;
    // The size before the colour, as the survivor update has always written them.
    static const QList<ColunaSobrevivente> colunas = {
        {QStringLiteral("codtam"), QStringLiteral("''"), Quando::SemTamanhos},
        {QStringLiteral("codpad"), QStringLiteral("''"), Quando::SemCores},
        {QStringLiteral("filtro"), QStringLiteral("0"), Quando::Sempre},
    };
    return colunas;
}

// filtro changes under every option, so neither the set list nor the condition built from these
// columns can be empty.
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

// `condicao` follows "where cod " directly, so it must start with an operator, such as "= 5" or
// "in (...)".
QString Regras::atualizacaoSobrevivente(const QString& condicao) const
{
    QStringList atribuicoes;
    for (const ColunaSobrevivente& c : colunasSobrevivente())
        if (muda(c))
            atribuicoes << c.coluna + u'=' + c.valor;
    return QStringLiteral("update mercador set\n") + atribuicoes.join(QStringLiteral(",\n")) + QStringLiteral(" where cod ") + condicao;
}

// A null value counts as a change, which <> would miss.
QString Regras::mudaSobrevivente(const QString& produto) const
{
    QStringList condicoes;
    for (const ColunaSobrevivente& c : colunasSobrevivente())
        if (muda(c))
            condicoes << QStringLiteral("%1.%2 is distinct from %3").arg(produto, c.coluna, c.valor);
    return u'(' + condicoes.join(QStringLiteral(" or ")) + u')';
}

// Ends inside the where clause, so callers can append further "and" conditions using the aliases t
// and m.
QString Regras::repontamento(const QString& tabela, const QString& mapa)
{
    return QStringList{QStringLiteral("Update ") + tabela + QStringLiteral(" as t"), QStringLiteral("set codmer = m.sobrevivente"),
                       QStringLiteral("from ") + mapa + QStringLiteral(" m"), QStringLiteral("where t.codmer = m.duplicado")}
        .join(u'\n');
}

// By code, through mercador's key: given a subquery, the planner reads the whole table for a batch's few thousand.
QString Regras::exclusaoDuplicados(const QString& mapa)
{
    return QStringLiteral("delete from mercador where cod = any(array(select duplicado from %1))").arg(mapa);
}

QString Regras::exclusaoPrecos(const QString& mapa, const QString& condicao)
{
    return QStringLiteral("delete from %1 t where t.codmer in (select duplicado from %2)%3").arg(tabelaPrecos(), mapa, condicao);
}

// Gives no row when the table or its codmer is missing, or when the type is not an integer or
// numeric one equal to that of mercador.cod; the caller then goes without the list filter. The
// caller reads the result by the column name format_type.
QString Regras::consultaTipoCodmer()
{
    return QStringLiteral("select format_type(a.atttypid, a.atttypmod) from pg_attribute a, pg_attribute p"
                          " where a.attrelid = to_regclass($1) and a.attname = 'codmer' and not a.attisdropped"
                          " and p.attrelid = 'mercador'::regclass and p.attname = 'cod' and a.atttypid = p.atttypid"
                          " and a.atttypid in ('int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'numeric'::regtype)");
}

QString Regras::consultaIndice(const QString& coluna)
{
    return QStringLiteral(
               "select exists (select 1 from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = i.indkey[0]"
               " where i.indrelid = to_regclass($1) and a.attname = '%1' and i.indisvalid and i.indpred is null)"
               " as indexada")
        .arg(coluna);
}

QString Regras::insercaoCodigosExtras(const QString& mapa, const QString& formas)
{
    if (formas.isEmpty())
        return QStringLiteral("insert into mercodbar (codbar, codmer)\nselect %1, m.sobrevivente\nfrom %2 m order by m.ordem, m.duplicado")
            .arg(codigoExtra(QStringLiteral("m.duplicado")), mapa);
    return QStringLiteral("insert into mercodbar (codbar, codmer)\nselect e.codbar, e.sobrevivente from (\n"
                          "select m.ordem, 0 as vez, m.duplicado, %1 as codbar, m.sobrevivente from %2 m\n"
                          "union all\n"
                          "select f.ordem, 1, null, f.forma, f.sobrevivente from %3 f\n"
                          "where not exists (select 1 from mercodbar x where x.codmer = f.sobrevivente and x.codbar = f.forma)) e\n"
                          "order by e.ordem, e.vez, e.duplicado, e.codbar")
        .arg(codigoExtra(QStringLiteral("m.duplicado")), mapa, formas);
}

QString Regras::formasEquivalentes(const QString& mapa)
{
    // A form that differs from the survivor's barcode only by its blanks is still gained, as its digits alone: the
    // scanner reads those.
    const QString sai = digitosGtin(QStringLiteral("d.codbar"));
    return QStringLiteral("select distinct m.ordem, %1 as forma, m.sobrevivente from %2 m join mercador d on d.cod = m.duplicado"
                          " join mercador s on s.cod = m.sobrevivente where d.codbar <> s.codbar and %1 <> s.codbar")
        .arg(sai, mapa);
}

QString Regras::linhaErro(const QString& tabela, const QString& lista) { return QStringLiteral("erro:") + tabela + u' ' + lista; }

// Extends the plain error line, as in "erro:IteDev 7,9 (grupo não mesclado: ...)", so both kinds
// share one prefix.
QString Regras::linhaRecusa(const QString& tabela, const QString& lista, const QString& motivo)
{
    return linhaErro(tabela, lista) + QStringLiteral(" (grupo não mesclado: ") + motivo + u')';
}

} // namespace regras
