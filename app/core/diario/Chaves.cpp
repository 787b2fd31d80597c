#include "app/core/diario/Chaves.h"

#include <QStringList>

using dados::ConexaoPg;

namespace mesclagem {

QString ColunaChave::doDiario(const QString& chave) const { return QStringLiteral("(%1->>%2)::%3").arg(chave, literal, tipo); }

QList<ColunaChave> ColunasChave(ConexaoPg& c, const QString& tabela)
{
    const dados::Resultado r
        = c.executa(QStringLiteral("select quote_ident(a.attname) as identificador, quote_literal(a.attname) as literal,"
                                   " format_type(a.atttypid, a.atttypmod) as tipo"
                                   " from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
                                   " where i.indrelid = to_regclass($1) and i.indisprimary"
                                   " order by array_position(i.indkey::int2[], a.attnum)"),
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

} // namespace mesclagem
