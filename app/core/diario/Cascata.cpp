#include "app/core/diario/Cascata.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/TabelasDiario.h"

#include <QMap>

#include <algorithm>

using regras::ComEfeito;
using regras::Identificador;
using regras::TabelaLigada;
using regras::TabelasLigadas;

namespace diario {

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

// The defaults of `tabela`'s columns `colunas` that have one, as the catalog writes them: what a key that sets its
// columns to their defaults wrote.
QMap<QString, QString> Padroes(dados::ConexaoPg& c, const QString& tabela, const QStringList& colunas)
{
    const dados::Resultado r
        = c.executa(QStringLiteral("select a.attname::text as coluna, pg_get_expr(d.adbin, d.adrelid) as padrao"
                                   " from pg_attribute a join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum"
                                   " where a.attrelid = to_regclass($1) and not a.attisdropped and a.attname = any($2::text[])"),
                    {tabela, Arranjo(colunas)});
    QMap<QString, QString> padroes;
    for (int i = 0; i < r.linhas(); ++i)
        padroes.insert(r.texto(i, QStringLiteral("coluna")), r.texto(i, QStringLiteral("padrao")));
    return padroes;
}

} // namespace

QStringList DiarioCascata(const QList<TabelaLigada>& tabelas, const QString& referida, const QString& mapa, qint64 rodada)
{
    // The deletion takes the rows of the whole batch's duplicates itself, whichever group points at them.
    const QString apagados = QStringLiteral("in (select x.duplicado from %1 x)").arg(mapa);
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
            sql << QStringLiteral("lock table %1 in share row exclusive mode").arg(t.tabela);
            travadas << t.tabela;
        }
        const QString linhas
            = QStringLiteral("%1 m cross join lateral (select t.tableoid as particao, t.ctid as endereco, to_json(t) as linha %2) l")
                  .arg(mapa, t.deProdutos(QStringLiteral("= m.duplicado"), apagados));
        if (t.efeito == TabelaLigada::Efeito::Anula) {
            sql << QStringLiteral("insert into %1 (rodada, ordem, tabela, colunas, linha)\nselect %2, m.ordem, %3, %4, l.linha from %5")
                       .arg(diario::Cascata, QString::number(rodada), Literal(t.tabela), Literal(t.colunas.join(Separador)), linhas);
            continue;
        }
        if (!apagam.contains(t.tabela))
            ordem << t.tabela;
        apagam[t.tabela] << QStringLiteral("select m.ordem, l.particao, l.endereco, l.linha from ") + linhas;
    }
    // A row that two keys of its table reach goes once, with the first group: the undo puts each journalled row back.
    // An address names a row within one partition.
    for (const QString& tabela : std::as_const(ordem))
        sql << QStringLiteral(
                   "insert into %1 (rodada, ordem, tabela, colunas, linha)\nselect %2, u.ordem, %3, null, u.linha from"
                   " (select distinct on (a.particao, a.endereco) a.ordem, a.linha from (%4) a order by a.particao, a.endereco, a.ordem) u")
                   .arg(diario::Cascata, QString::number(rodada), Literal(tabela),
                        apagam.value(tabela).join(QStringLiteral("\nunion all\n")));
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
    // Whole rows first: a row a key nulled at the price rows' deletion may then have gone with the product, and is
    // back before its columns are.
    const dados::Resultado r = c.executa(QStringLiteral("select d.tabela, d.colunas, count(*) as linhas from %1 d where %2"
                                                        " group by d.tabela, d.colunas order by d.colunas is not null, d.tabela, d.colunas")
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
        const QString jaDiario = r.texto(i, QStringLiteral("colunas"));
        const QStringList colunas = jaDiario.split(Separador);
        QStringList atribuicoes;
        for (const QString& col : colunas)
            atribuicoes << QStringLiteral("%1 = r.%1").arg(Identificador(col));
        dados::Parametros q = p + dados::Parametros{jaDiario};
        QStringList onde;
        const QList<ColunaChave> chave = ColunasChave(c, nome);
        if (chave.isEmpty()) {
            // The row that lost its columns is the one holding the journalled values in every other column it still has.
            onde << QStringLiteral("to_jsonb(t) @> (d.linha::jsonb - $7::text[])");
            q << Arranjo(colunas);
        } else {
            // A row with a key is found by it: the store goes on writing a product's other columns (its stock, its price)
            // after the run, and only the columns the foreign key wrote are the undo's. Those still hold what it wrote,
            // or (a key that sets only some of them) what they had.
            const auto daChave = std::find_if(ligadas.cbegin(), ligadas.cend(), [&](const TabelaLigada& t) {
                return t.tabela == tabela && t.efeito == TabelaLigada::Efeito::Anula && t.colunas == colunas;
            });
            const QMap<QString, QString> escritos
                = daChave != ligadas.cend() && daChave->padrao ? Padroes(c, nome, colunas) : QMap<QString, QString>{};
            for (const ColunaChave& k : chave)
                onde << QStringLiteral("t.%1 = r.%1").arg(k.identificador);
            for (const QString& col : colunas)
                onde << QStringLiteral("(t.%1 is not distinct from r.%1 or t.%1 is not distinct from (%2))")
                            .arg(Identificador(col), escritos.value(col, QStringLiteral("null")));
        }
        const qint64 devolvidas
            = c.executa(QStringLiteral("update %1 t set %2 from %3 d cross join lateral json_populate_record(null::%1, d.linha) r"
                                       " where %4 and d.colunas = $6 and %5")
                            .arg(nome, atribuicoes.join(QStringLiteral(", ")), diario::Cascata, filtro, onde.join(QStringLiteral(" and "))),
                        q)
                  .linhasAfetadas();
        if (devolvidas != r.inteiro(i, QStringLiteral("linhas")))
            throw dados::ErroBanco(QStringLiteral("%1 de %2 linhas de %3 mudaram depois da mesclagem e não voltam a apontar para o produto")
                                       .arg(QString::number(r.inteiro(i, QStringLiteral("linhas")) - devolvidas),
                                            r.texto(i, QStringLiteral("linhas")), ligada->nome));
    }
}

} // namespace diario
