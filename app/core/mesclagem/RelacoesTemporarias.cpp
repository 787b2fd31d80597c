#include "app/core/mesclagem/RelacoesTemporarias.h"

using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

namespace {

const QString TabelaGrupos = QStringLiteral("pg_temp.mesclagem_grupos");
const QString TabelaMapa = QStringLiteral("pg_temp.mesclagem_mapa");
const QString TabelaEnderecos = QStringLiteral("pg_temp.mesclagem_enderecos");

} // namespace

RelacoesTemporarias::RelacoesTemporarias(dados::ConexaoPg& conexao, const Regras& regras, const OpcoesMesclagem& opcoes)
    : RelacoesTrabalho(conexao, regras, opcoes, TabelaGrupos, TabelaMapa)
{}

RelacoesTemporarias::~RelacoesTemporarias()
{
    if (!criadas_)
        return;
    try {
        c_.executa(QStringLiteral("drop table if exists %1, %2, %3").arg(TabelaGrupos, TabelaMapa, TabelaEnderecos));
    } catch (...) {
        // A broken connection takes its temporary tables with it.
    }
}

// Kept on the server: a large store's groups never sit in the tool's memory all at once, and a run is reproducible (a
// dry run is comparable with the real one).
qint64 RelacoesTemporarias::agrupa()
{
    dados::Parametros parametros;
    const QString sql
        = QStringLiteral("insert into %1 (ordem, codbar, qua, codpad, codtam, cod)\n").arg(TabelaGrupos) + selecaoGrupos(parametros);

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("drop table if exists %1, %2, %3").arg(TabelaGrupos, TabelaMapa, TabelaEnderecos));
    criadas_ = true;
    // Built from mercador's own columns so that every comparison with a product is made on the column's own type.
    c_.executa(QStringLiteral("create temp table mesclagem_grupos as"
                              " select 0::bigint as ordem, codbar, 0::bigint as qua, codpad, codtam, cod from mercador with no data"));
    c_.executa(QStringLiteral("create temp table mesclagem_mapa as"
                              " select 0::bigint as ordem, cod as duplicado, cod as sobrevivente from mercador with no data"));
    const qint64 total = c_.executa(sql, parametros).linhasAfetadas();
    c_.executa(QStringLiteral("alter table %1 add primary key (ordem)").arg(TabelaGrupos));
    c_.executa(QStringLiteral("analyze %1").arg(TabelaGrupos));
    transacao.commit();
    return total;
}

qint64 RelacoesTemporarias::comDuplicados()
{
    return c_.executa(QStringLiteral("select count(*) from %1 g where %2").arg(TabelaGrupos, Regras::temDuplicados(QStringLiteral("g"))))
        .inteiro(0, QStringLiteral("count"));
}

std::optional<qint64> RelacoesTemporarias::enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n)
{
    const dados::Resultado r = c_.executa(QStringLiteral("select g.ordem from %1 g where g.ordem between $1 and $2"
                                                         " and %2 order by g.ordem offset $3 limit 1")
                                              .arg(TabelaGrupos, Regras::temDuplicados(QStringLiteral("g"))),
                                          {primeiro, ate, n - 1});
    if (r.linhas() == 0)
        return std::nullopt;
    return r.inteiro(0, QStringLiteral("ordem"));
}

QStringList RelacoesTemporarias::codbars(qint64 primeiro, qint64 ultimo)
{
    const dados::Resultado r = c_.executa(
        QStringLiteral("select codbar from %1 where ordem between $1 and $2 order by ordem").arg(TabelaGrupos), {primeiro, ultimo});
    QStringList codbars;
    codbars.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        codbars << r.texto(i, QStringLiteral("codbar"));
    return codbars;
}

void RelacoesTemporarias::iniciaLote(qint64, qint64) { c_.executa(QStringLiteral("truncate %1").arg(TabelaMapa)); }

QStringList RelacoesTemporarias::mapeia(const QString& selecao, qint64 primeiro, qint64 ultimo)
{
    const dados::Resultado r
        = c_.executa(QStringLiteral("insert into %1 (ordem, duplicado, sobrevivente)\nselect * from (%2) x returning duplicado")
                         .arg(TabelaMapa, selecao),
                     {primeiro, ultimo});
    QStringList codigos;
    for (int i = 0; i < r.linhas(); ++i)
        codigos << r.texto(i, QStringLiteral("duplicado"));
    return codigos;
}

qint64 RelacoesTemporarias::substituiSobreviventesAusentes()
{
    c_.executa(QStringLiteral("analyze %1").arg(TabelaMapa));
    const qint64 substituidos = c_.executa(QStringLiteral("update %1 g set cod = n.novo\nfrom (%2) n\nwhere g.ordem = n.ordem")
                                               .arg(TabelaGrupos, novosSobreviventes()))
                                    .linhasAfetadas();
    if (substituidos == 0)
        return 0;
    c_.executa(QStringLiteral("update %2 m set sobrevivente = g.cod from %1 g where g.ordem = m.ordem and m.sobrevivente <> g.cod")
                   .arg(TabelaGrupos, TabelaMapa));
    return c_.executa(QStringLiteral("delete from %1 where duplicado = sobrevivente").arg(TabelaMapa)).linhasAfetadas();
}

qint64 RelacoesTemporarias::tiraRecusados(const QMap<qint64, QString>& recusas)
{
    QStringList ordens;
    for (auto it = recusas.cbegin(); it != recusas.cend(); ++it)
        ordens << QString::number(it.key());
    return c_.executa(QStringLiteral("delete from %1 where ordem in (%2)").arg(TabelaMapa, ordens.join(u','))).linhasAfetadas();
}

// Read without locking: a row moved or written since is found by the batch's second pass.
QSet<qsizetype> RelacoesTemporarias::guardaEnderecos(const QMap<qsizetype, QString>& tabelas)
{
    QSet<qsizetype> guardadas;
    if (tabelas.isEmpty())
        return guardadas;
    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("drop table if exists pg_temp.mesclagem_duplicados"));
    c_.executa(QStringLiteral("create temp table mesclagem_duplicados on commit drop as ") + mapeamentoDaRodada());
    c_.executa(QStringLiteral("analyze pg_temp.mesclagem_duplicados"));
    if (guardaJuntas(tabelas)) {
        for (auto it = tabelas.cbegin(); it != tabelas.cend(); ++it)
            guardadas.insert(it.key());
    } else {
        c_.executa(QStringLiteral("create temp table mesclagem_enderecos (tabela integer, ordem bigint, linha tid)"));
        for (auto it = tabelas.cbegin(); it != tabelas.cend(); ++it) {
            dados::Comando sql(QStringLiteral(R"(insert into :enderecos (tabela, ordem, linha)
select :indice, m.ordem, t.ctid
  from :tabela t
  join pg_temp.mesclagem_duplicados m on m.duplicado = t.codmer
 order by m.ordem)"));
            sql.trecho(QStringLiteral("enderecos"), TabelaEnderecos).trecho(QStringLiteral("indice"), QString::number(it.key()));
            sql.trecho(QStringLiteral("tabela"), it.value());
            // One refused is left to its batches, which scan it as they would anyway and say what they meet there.
            if (dados::TentaNoPonto(c_, [&] { c_.executa(sql); }))
                guardadas.insert(it.key());
        }
    }
    // Written in the order the batches read them (a group's own rows in any order: the update visits them by address):
    // a block range index finds a batch's rows at the cost of building almost none. Ranges of a few thousand
    // addresses: a batch reads few beyond its own at either end.
    c_.executa(QStringLiteral("create index on %1 using brin (tabela, ordem) with (pages_per_range = 16)").arg(TabelaEnderecos));
    c_.executa(QStringLiteral("analyze %1").arg(TabelaEnderecos));
    transacao.commit();
    return guardadas;
}

// Every table in one read shared out among the server's parallel workers: on a large store, 2.6 s against 5.9 s one
// table after the other. The workers cannot read this session's temporary tables, so the run's mapping goes into the
// statement as two arrays of constants, put there by the server itself: a large store's hundreds of thousands of
// duplicates never cross to the tool. Any table the read fails on (one the role may not read, a codmer that does not
// compare with a code) sends every table to a read of its own, as one table at a time says which.
bool RelacoesTemporarias::guardaJuntas(const QMap<qsizetype, QString>& tabelas)
{
    QStringList leituras;
    for (auto it = tabelas.cbegin(); it != tabelas.cend(); ++it)
        leituras << QStringLiteral("select %1 as tabela, t.codmer, t.ctid as linha from %2 t").arg(it.key()).arg(it.value());
    // Both arrays in one order, so that unnest pairs each duplicate with its group.
    const QString mapa = QStringLiteral("pg_temp.mesclagem_duplicados");
    const QString leitura = QStringLiteral("create temp table mesclagem_enderecos as\n"
                                           "select u.tabela, m.ordem, u.linha from (\n")
        + leituras.join(QStringLiteral("\nunion all\n"))
        + QStringLiteral(") u\njoin unnest(%L::%s[], %L::bigint[]) m (duplicado, ordem) on m.duplicado = u.codmer\n"
                         "order by u.tabela, m.ordem");
    const QString sql = QStringLiteral("do $mesclar$ begin execute format($leitura$") + leitura
        + QStringLiteral("$leitura$,\n(select array_agg(duplicado order by ordem, duplicado) from ") + mapa
        + QStringLiteral("),\n(select format_type(atttypid, atttypmod) from pg_attribute where attrelid = '") + mapa
        + QStringLiteral("'::regclass and attname = 'duplicado'),\n(select array_agg(ordem order by ordem, duplicado) from ") + mapa
        + QStringLiteral(")); end $mesclar$");
    // A hash join of the arrays: the planner would sort every table's rows to merge them.
    return dados::TentaNoPonto(c_, [&] {
        dados::ComAjustes(c_, LeituraRepartida(c_, tabelas.size()) << qMakePair(QStringLiteral("enable_mergejoin"), QStringLiteral("off")),
                          [&] { c_.executa(sql); });
    });
}

QString RelacoesTemporarias::nosEnderecos(qsizetype n, qint64 primeiro, qint64 ultimo) const
{
    return QStringLiteral("\nand t.ctid = any(array(select e.linha from %1 e where e.tabela = %2 and e.ordem between %3 and %4))")
        .arg(TabelaEnderecos, QString::number(n), QString::number(primeiro), QString::number(ultimo));
}

dados::Resultado RelacoesTemporarias::executa(const QString& sql, const dados::Parametros& parametros)
{
    return c_.executa(sql, parametros);
}

} // namespace mesclagem
