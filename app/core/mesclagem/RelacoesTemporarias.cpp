#include "app/core/mesclagem/RelacoesTemporarias.h"

using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

namespace {

const QString TabelaGrupos = QStringLiteral("pg_temp.mesclagem_grupos");
const QString TabelaMapa = QStringLiteral("pg_temp.mesclagem_mapa");
const QString TabelaEnderecos = QStringLiteral("pg_temp.mesclagem_enderecos");

// One statement on the run's relations, each named by its slot (:grupos, :mapa, :enderecos).
dados::Comando NasTabelas(const QString& modelo)
{
    dados::Comando sql(modelo);
    for (const auto& [slot, tabela] : {std::pair{QStringLiteral("grupos"), TabelaGrupos}, std::pair{QStringLiteral("mapa"), TabelaMapa},
                                       std::pair{QStringLiteral("enderecos"), TabelaEnderecos}})
        if (modelo.contains(u':' + slot))
            sql.trecho(slot, tabela);
    return sql;
}

const QString ApagaTabelas = QStringLiteral("drop table if exists :grupos, :mapa, :enderecos");

} // namespace

RelacoesTemporarias::RelacoesTemporarias(dados::ConexaoPg& conexao, const Regras& regras, const OpcoesMesclagem& opcoes)
    : RelacoesTrabalho(conexao, regras, opcoes, TabelaGrupos, TabelaMapa)
{}

RelacoesTemporarias::~RelacoesTemporarias()
{
    if (!criadas_)
        return;
    try {
        c_.executa(NasTabelas(ApagaTabelas));
    } catch (...) {
        // A broken connection takes its temporary tables with it.
    }
}

// Kept on the server: a large store's groups never sit in the tool's memory all at once, and a run is reproducible (a
// dry run is comparable with the real one).
qint64 RelacoesTemporarias::agrupa()
{
    dados::Comando sql = NasTabelas(QStringLiteral(R"(insert into :grupos (ordem, codbar, qua, codpad, codtam, cod)
:selecao)"));
    sql.trecho(QStringLiteral("selecao"), selecaoGrupos());

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(NasTabelas(ApagaTabelas));
    criadas_ = true;
    // Built from mercador's own columns so that every comparison with a product is made on the column's own type.
    c_.executa(QStringLiteral("create temp table mesclagem_grupos as"
                              " select 0::bigint as ordem, codbar, 0::bigint as qua, codpad, codtam, cod from mercador with no data"));
    c_.executa(QStringLiteral("create temp table mesclagem_mapa as"
                              " select 0::bigint as ordem, cod as duplicado, cod as sobrevivente from mercador with no data"));
    const qint64 total = c_.executa(sql).linhasAfetadas();
    c_.executa(NasTabelas(QStringLiteral("alter table :grupos add primary key (ordem)")));
    c_.executa(NasTabelas(QStringLiteral("analyze :grupos")));
    transacao.commit();
    return total;
}

qint64 RelacoesTemporarias::comDuplicados()
{
    dados::Comando sql = NasTabelas(QStringLiteral("select count(*) from :grupos g where :comDuplicados"));
    return c_.executa(sql.trecho(QStringLiteral("comDuplicados"), Regras::temDuplicados(QStringLiteral("g"))))
        .inteiro(0, QStringLiteral("count"));
}

std::optional<qint64> RelacoesTemporarias::enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n)
{
    dados::Comando sql = NasTabelas(QStringLiteral(R"(select g.ordem
  from :grupos g
 where g.ordem between :primeiro and :ate
   and :comDuplicados
 order by g.ordem
offset :antes
 limit 1)"));
    sql.valor(QStringLiteral("primeiro"), primeiro).valor(QStringLiteral("ate"), ate).valor(QStringLiteral("antes"), n - 1);
    const dados::Resultado r = c_.executa(sql.trecho(QStringLiteral("comDuplicados"), Regras::temDuplicados(QStringLiteral("g"))));
    if (r.linhas() == 0)
        return std::nullopt;
    return r.inteiro(0, QStringLiteral("ordem"));
}

QStringList RelacoesTemporarias::codbars(qint64 primeiro, qint64 ultimo)
{
    dados::Comando sql = NasTabelas(QStringLiteral("select codbar from :grupos where ordem between :primeiro and :ultimo order by ordem"));
    const dados::Resultado r = c_.executa(sql.valor(QStringLiteral("primeiro"), primeiro).valor(QStringLiteral("ultimo"), ultimo));
    QStringList codbars;
    codbars.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        codbars << r.texto(i, QStringLiteral("codbar"));
    return codbars;
}

void RelacoesTemporarias::iniciaLote(qint64, qint64) { c_.executa(NasTabelas(QStringLiteral("truncate :mapa"))); }

QStringList RelacoesTemporarias::mapeia(const dados::Comando& selecao)
{
    dados::Comando sql = NasTabelas(QStringLiteral(R"(insert into :mapa (ordem, duplicado, sobrevivente)
select * from (:selecao) x
returning duplicado)"));
    const dados::Resultado r = c_.executa(sql.trecho(QStringLiteral("selecao"), selecao));
    QStringList codigos;
    for (int i = 0; i < r.linhas(); ++i)
        codigos << r.texto(i, QStringLiteral("duplicado"));
    return codigos;
}

qint64 RelacoesTemporarias::substituiSobreviventesAusentes()
{
    c_.executa(NasTabelas(QStringLiteral("analyze :mapa")));
    dados::Comando sql = NasTabelas(QStringLiteral(R"(update :grupos g
   set cod = n.novo
  from (:novos) n
 where g.ordem = n.ordem)"));
    if (c_.executa(sql.trecho(QStringLiteral("novos"), novosSobreviventes())).linhasAfetadas() == 0)
        return 0;
    c_.executa(NasTabelas(QStringLiteral(R"(update :mapa m
   set sobrevivente = g.cod
  from :grupos g
 where g.ordem = m.ordem and m.sobrevivente <> g.cod)")));
    return c_.executa(NasTabelas(QStringLiteral("delete from :mapa where duplicado = sobrevivente"))).linhasAfetadas();
}

qint64 RelacoesTemporarias::tiraRecusados(const QMap<qint64, QString>& recusas)
{
    QStringList ordens;
    for (auto it = recusas.cbegin(); it != recusas.cend(); ++it)
        ordens << QString::number(it.key());
    dados::Comando sql = NasTabelas(QStringLiteral("delete from :mapa where ordem in (:ordens)"));
    return c_.executa(sql.trecho(QStringLiteral("ordens"), ordens.join(u','))).linhasAfetadas();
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
            dados::Comando sql = NasTabelas(QStringLiteral(R"(insert into :enderecos (tabela, ordem, linha)
select :indice, m.ordem, t.ctid
  from :tabela t
  join pg_temp.mesclagem_duplicados m on m.duplicado = t.codmer
 order by m.ordem)"));
            sql.trecho(QStringLiteral("indice"), QString::number(it.key()));
            sql.trecho(QStringLiteral("tabela"), it.value());
            // One refused is left to its batches, which scan it as they would anyway and say what they meet there.
            if (dados::TentaNoPonto(c_, [&] { c_.executa(sql); }))
                guardadas.insert(it.key());
        }
    }
    // Written in the order the batches read them (a group's own rows in any order: the update visits them by address):
    // a block range index finds a batch's rows at the cost of building almost none. Ranges of a few thousand
    // addresses: a batch reads few beyond its own at either end.
    c_.executa(NasTabelas(QStringLiteral("create index on :enderecos using brin (tabela, ordem) with (pages_per_range = 16)")));
    c_.executa(NasTabelas(QStringLiteral("analyze :enderecos")));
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
    for (auto it = tabelas.cbegin(); it != tabelas.cend(); ++it) {
        dados::Comando leitura(QStringLiteral("select :indice as tabela, t.codmer, t.ctid as linha from :tabela t"));
        leituras
            << leitura.trecho(QStringLiteral("indice"), QString::number(it.key())).trecho(QStringLiteral("tabela"), it.value()).texto();
    }
    // Both arrays in one order, so that unnest pairs each duplicate with its group; format() writes them in as literals.
    dados::Comando leitura(QStringLiteral(R"(create temp table mesclagem_enderecos as
select u.tabela, m.ordem, u.linha
  from (:leituras) u
  join unnest(%L::%s[], %L::bigint[]) m (duplicado, ordem) on m.duplicado = u.codmer
 order by u.tabela, m.ordem)"));
    leitura.trecho(QStringLiteral("leituras"), leituras.join(QStringLiteral("\nunion all\n")));
    dados::Comando corpo(QStringLiteral(R"(begin
  execute format(:leitura,
                 (select array_agg(duplicado order by ordem, duplicado) from :duplicados),
                 (select format_type(atttypid, atttypmod) from pg_attribute where attrelid = :regclass and attname = 'duplicado'),
                 (select array_agg(ordem order by ordem, duplicado) from :duplicados));
end)"));
    const QString duplicados = QStringLiteral("pg_temp.mesclagem_duplicados");
    corpo.trecho(QStringLiteral("leitura"), QStringLiteral("$leitura$") + leitura.texto() + QStringLiteral("$leitura$"));
    corpo.trecho(QStringLiteral("duplicados"), duplicados)
        .trecho(QStringLiteral("regclass"), u'\'' + duplicados + QStringLiteral("'::regclass"));
    dados::Comando sql(QStringLiteral("do :corpo"));
    sql.trecho(QStringLiteral("corpo"), QStringLiteral("$mesclar$ ") + corpo.texto() + QStringLiteral(" $mesclar$"));
    // A hash join of the arrays: the planner would sort every table's rows to merge them.
    return dados::TentaNoPonto(c_, [&] {
        dados::ComAjustes(
            c_, dados::LeituraRepartida(c_, tabelas.size()) << qMakePair(QStringLiteral("enable_mergejoin"), QStringLiteral("off")),
            [&] { c_.executa(sql); });
    });
}

QString RelacoesTemporarias::nosEnderecos(qsizetype n, qint64 primeiro, qint64 ultimo) const
{
    dados::Comando sql = NasTabelas(QStringLiteral(R"(
and t.ctid = any(array(select e.linha from :enderecos e where e.tabela = :indice and e.ordem between :primeiro and :ultimo)))"));
    sql.trecho(QStringLiteral("indice"), QString::number(n)).trecho(QStringLiteral("primeiro"), QString::number(primeiro));
    return sql.trecho(QStringLiteral("ultimo"), QString::number(ultimo)).texto();
}

dados::Resultado RelacoesTemporarias::executa(const QString& sql, const dados::Parametros& parametros)
{
    return c_.executa(sql, parametros);
}

} // namespace mesclagem
