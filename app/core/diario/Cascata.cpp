#include "app/core/diario/Cascata.h"

#include "app/core/diario/TabelasDiario.h"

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

void DevolveCascata(dados::ConexaoPg& c, const dados::Parametros& grupos)
{
    const QString destes = QStringLiteral("j.rodada = $1 and j.ordem between $3 and $4 and j.ordem = any($2::bigint[])");
    const dados::Resultado r = c.executa(
        QStringLiteral("select distinct j.tabela, j.colunas from %1 j where %2 order by j.tabela").arg(diario::Cascata, destes), grupos);
    for (int i = 0; i < r.linhas(); ++i) {
        const QString tabela = r.texto(i, QStringLiteral("tabela"));
        dados::Parametros p = grupos;
        p << tabela;
        const QString linhas
            = QStringLiteral("%1 j cross join lateral json_populate_record(null::%2, j.linha) r where %3 and j.tabela = $5")
                  .arg(diario::Cascata, tabela, destes);
        if (r.nulo(i, QStringLiteral("colunas"))) {
            c.executa(QStringLiteral("insert into %1 select r.* from %2 and j.colunas is null").arg(tabela, linhas), p);
            continue;
        }
        // The row that lost its columns is the one equal to the journalled row in every other column.
        const QStringList colunas = r.texto(i, QStringLiteral("colunas")).split(Separador);
        QStringList atribuicoes;
        for (const QString& col : colunas)
            atribuicoes << QStringLiteral("%1 = r.%1").arg(Identificador(col));
        p << Arranjo(colunas) << r.texto(i, QStringLiteral("colunas"));
        c.executa(QStringLiteral("update %1 t set %2 from %3 and j.colunas = $7 and to_jsonb(t) - $6::text[] = to_jsonb(r) - $6::text[]")
                      .arg(tabela, atribuicoes.join(QStringLiteral(", ")), linhas),
                  p);
    }
}

} // namespace mesclagem
