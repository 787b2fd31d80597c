#include "app/core/diario/Cascata.h"

#include "app/core/diario/TabelasDiario.h"

#include <algorithm>

namespace mesclagem {

namespace {

const QChar Separador = QChar(0x1f);

QString Literal(QString texto) { return u'\'' + texto.replace(u'\'', QStringLiteral("''")) + u'\''; }

// A text array literal of `nomes`, as a parameter.
QString Arranjo(const QStringList& nomes)
{
    QStringList itens;
    for (QString n : nomes)
        itens << u'"' + n.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"';
    return u'{' + itens.join(u',') + u'}';
}

} // namespace

QStringList DiarioCascata(const QList<TabelaLigada>& tabelas, const QString& referida, const QString& mapa, qint64 rodada)
{
    QStringList sql;
    for (const TabelaLigada& t : tabelas) {
        if (t.referida.compare(referida, Qt::CaseInsensitive) != 0
            || (t.efeito != TabelaLigada::Efeito::Apaga && t.efeito != TabelaLigada::Efeito::Anula))
            continue;
        const QString colunas = t.efeito == TabelaLigada::Efeito::Apaga ? QStringLiteral("null") : Literal(t.colunas.join(Separador));
        sql << QStringLiteral("lock table %1 in share row exclusive mode").arg(t.tabela)
            << QStringLiteral("insert into %1 (rodada, ordem, tabela, colunas, linha)\n"
                              "select %2, m.ordem, %3, %4, to_json(l) from %5 m cross join lateral (select t.* %6) l")
                   .arg(diario::Cascata, QString::number(rodada), Literal(t.tabela), colunas, mapa,
                        t.deProdutos(QStringLiteral("= m.duplicado")));
    }
    return sql;
}

void DevolveInteiras(dados::ConexaoPg& c, const QString& tabela, const QString& origem, const QString& filtro, const QString& ordem,
                     const dados::Parametros& parametros)
{
    const QString nome = QStringLiteral("$%1").arg(parametros.size() + 1);
    const dados::Resultado colunas
        = c.executa(QStringLiteral("select string_agg(quote_ident(a.attname), ', ' order by a.attnum) as colunas,"
                                   " string_agg('r.' || quote_ident(a.attname), ', ' order by a.attnum) as valores,"
                                   " coalesce(bool_or(a.attidentity = 'a'), false) as identidade from pg_attribute a"
                                   " where a.attrelid = to_regclass(%3) and a.attnum > 0 and not a.attisdropped and %4"
                                   " and a.attname::text in (select json_object_keys(d.linha) from %1 d where %2)")
                        .arg(origem, filtro, nome, c.servidor().colunaNaoGerada(QStringLiteral("a"))),
                    parametros + dados::Parametros{tabela});
    if (colunas.nulo(0, QStringLiteral("colunas")))
        return;
    // The journal's value of an identity column is what the row had: it is put back, not drawn anew.
    const QString identidade = colunas.booleano(0, QStringLiteral("identidade")) ? QStringLiteral(" overriding system value") : QString();
    c.executa(QStringLiteral("insert into %1 (%2)%3 select %4 from %5 d cross join lateral json_populate_record(null::%1, d.linha) r"
                             " where %6%7")
                  .arg(tabela, colunas.texto(0, QStringLiteral("colunas")), identidade, colunas.texto(0, QStringLiteral("valores")), origem,
                       filtro, ordem),
              parametros);
}

void DevolveCascata(dados::ConexaoPg& c, const dados::Parametros& grupos)
{
    const QString destes = diario::GruposEmMao(QStringLiteral("d."));
    const dados::Resultado r = c.executa(QStringLiteral("select d.tabela, d.colunas, count(*) as linhas from %1 d where %2"
                                                        " group by d.tabela, d.colunas order by d.tabela")
                                             .arg(diario::Cascata, destes),
                                         grupos);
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
        const QString nome = ligada->tabela;
        const dados::Parametros p = grupos + dados::Parametros{tabela};
        const QString filtro = destes + QStringLiteral(" and d.tabela = $5");
        if (r.nulo(i, QStringLiteral("colunas"))) {
            DevolveInteiras(c, nome, diario::Cascata, filtro + QStringLiteral(" and d.colunas is null"), {}, p);
            continue;
        }
        // The row that lost its columns is the one holding the journalled values in every other column it still has.
        const QStringList colunas = r.texto(i, QStringLiteral("colunas")).split(Separador);
        QStringList atribuicoes;
        for (const QString& col : colunas)
            atribuicoes << QStringLiteral("%1 = r.%1").arg(Identificador(col));
        const qint64 devolvidas
            = c.executa(QStringLiteral("update %1 t set %2 from %3 d cross join lateral json_populate_record(null::%1, d.linha) r"
                                       " where %4 and d.colunas = $7 and to_jsonb(t) @> (d.linha::jsonb - $6::text[])")
                            .arg(nome, atribuicoes.join(QStringLiteral(", ")), diario::Cascata, filtro),
                        p + dados::Parametros{Arranjo(colunas), r.texto(i, QStringLiteral("colunas"))})
                  .linhasAfetadas();
        if (devolvidas != r.inteiro(i, QStringLiteral("linhas")))
            throw dados::ErroBanco(QStringLiteral("%1 de %2 linhas de %3 mudaram depois da mesclagem e não voltam a apontar para o produto")
                                       .arg(QString::number(r.inteiro(i, QStringLiteral("linhas")) - devolvidas),
                                            r.texto(i, QStringLiteral("linhas")), ligada->nome));
    }
}

} // namespace mesclagem
