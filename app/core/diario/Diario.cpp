#include "app/core/diario/Diario.h"

#include "app/Versao.h"
#include "app/core/regras/Regras.h"

#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

using dados::ConexaoPg;

namespace mesclagem {

namespace {

// Raised when the tables change shape; a database journalled by a newer tool is left alone, one journalled by an older
// one is converted the first time this one opens it.
constexpr int VersaoEsquema = 2;

const QString Esquema = QStringLiteral(R"SQL(
create schema if not exists mesclagem;
create table if not exists mesclagem.versao (versao integer not null);
create table if not exists mesclagem.rodada (
    id              serial primary key,
    inicio          timestamptz not null default clock_timestamp(),
    fim             timestamptz,
    usuario_banco   text not null default current_user,
    usuario_sistema text,
    maquina         text,
    versao_programa text,
    codbar          text,
    tirar_cores     boolean not null,
    tirar_tamanhos  boolean not null,
    desfecho        text not null default 'em andamento',
    mensagem        text,
    grupos          integer,
    mesclados       integer,
    duplicados      integer
);
-- One row per group with duplicates or whose survivor the run changed, with what the update changes of it as it was
-- (as text: a jsonb object per group would cost as much as the update itself).
create table if not exists mesclagem.grupo (
    rodada       integer not null,
    ordem        bigint not null,
    codbar       text,
    codpad       text,
    codtam       text,
    sobrevivente bigint not null,
    antes_codpad text,
    antes_codtam text,
    antes_filtro text,
    desfeito     timestamptz,
    desfeito_por text,
    primary key (rodada, ordem)
);
-- The deleted products and price rows, whole, as json: kept as written, which costs less than jsonb's parsing.
create table if not exists mesclagem.produto (rodada integer not null, ordem bigint not null, cod bigint not null, linha json not null);
create index if not exists produto_grupo on mesclagem.produto (rodada, ordem);
create table if not exists mesclagem.preco (rodada integer not null, ordem bigint not null, linha json not null);
create index if not exists preco_grupo on mesclagem.preco (rodada, ordem);
-- The extra barcodes the run added, by key.
create table if not exists mesclagem.codigo_extra (rodada integer not null, ordem bigint not null, chave jsonb not null);
create index if not exists codigo_extra_grupo on mesclagem.codigo_extra (rodada, ordem);
-- Every re-pointed row, by key (or whole, for a table without primary key), with the product it pointed at: one row
-- per group, table and statement, each key column's values as a jsonb array (the whole rows as one, for a table
-- without primary key) beside the old codes in the same order. A row per re-pointed row would cost about as much to
-- write as the re-pointing itself. Written a batch and a table at a time: a block-range index finds a run's, a
-- table's and a group's rows for a fraction of what a b-tree costs each insert.
create table if not exists mesclagem.repontado (
    rodada integer not null, ordem bigint not null, tabela text not null, chaves jsonb not null, codmers bigint[] not null);
create index if not exists repontado_grupo on mesclagem.repontado using brin (rodada, tabela, ordem) with (pages_per_range = 16);
)SQL");

QString UsuarioSistema()
{
    if (const passwd* p = getpwuid(getuid()))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString TextoSemPrivilegio(const QString& banco, const QString& usuario, const QString& falta, const QString& servidor)
{
    return QStringLiteral("O diário da mesclagem (o que permite desfazê-la depois) não pôde ser gravado: %1. Nada foi alterado.\n"
                          "Peça ao administrador do banco que rode, como postgres:\n"
                          "    GRANT CREATE ON DATABASE \"%2\" TO \"%3\";\n"
                          "ou que crie o esquema do diário para este usuário:\n"
                          "    CREATE SCHEMA mesclagem AUTHORIZATION \"%3\";\n"
                          "e rode de novo. Para mesclar sem diário, sem poder desfazer depois, use --sem-diario na linha de comando "
                          "ou confirme a mesclagem sem diário na janela.%4")
        .arg(falta, banco, usuario, servidor.isEmpty() ? QString() : QStringLiteral("\n(") + servidor + u')');
}

} // namespace

bool Diario::existe(ConexaoPg& c)
{
    if (c.executa(QStringLiteral("select to_regclass('mesclagem.versao') is not null")).texto(0, 0) != u"t")
        return false;
    atualiza(c);
    return true;
}

// The first journal kept a row per re-pointed row, the survivor's former values as one jsonb and whole rows as jsonb:
// all are rewritten in the present shape, in one transaction, so the runs it holds can still be listed and undone.
void Diario::atualiza(ConexaoPg& c)
{
    if (c.executa(QStringLiteral("select coalesce(max(versao), 0) from mesclagem.versao")).inteiro(0, 0) != 1)
        return;
    try {
        dados::Transacao t(c);
        c.executa(QStringLiteral("select pg_advisory_xact_lock(hashtext('mesclagem.diario'))"));
        if (c.executa(QStringLiteral("select max(versao) from mesclagem.versao")).inteiro(0, 0) != 1)
            return;
        c.executaScript(QStringLiteral(
            "alter table mesclagem.grupo add column antes_codpad text, add column antes_codtam text, add column antes_filtro text;\n"
            "update mesclagem.grupo set antes_codpad = antes->>'codpad', antes_codtam = antes->>'codtam', antes_filtro = "
            "antes->>'filtro';\n"
            "alter table mesclagem.grupo drop column antes;\n"
            "alter table mesclagem.produto alter column linha type json using linha::json;\n"
            "alter table mesclagem.preco alter column linha type json using linha::json;\n"
            "alter table mesclagem.repontado rename to repontado_1;\n"
            "drop index mesclagem.repontado_grupo;\n"));
        c.executaScript(Esquema);
        const dados::Resultado tabelas = c.executa(QStringLiteral("select distinct tabela from mesclagem.repontado_1"));
        for (int i = 0; i < tabelas.linhas(); ++i) {
            // Rows are told apart as the undo tells them: by the table's key as it stands.
            const QList<ColunaChave> colunas = colunasChave(c, tabelas.texto(i, 0));
            QStringList chaves;
            for (const ColunaChave& col : colunas)
                chaves << QStringLiteral("%1, jsonb_agg(chave->%1)").arg(col.literal);
            c.executa(QStringLiteral("insert into mesclagem.repontado (rodada, ordem, tabela, chaves, codmers)"
                                     " select rodada, ordem, tabela, %1, array_agg(codmer) from mesclagem.repontado_1 where tabela = $1"
                                     " group by rodada, ordem, tabela order by rodada, tabela, ordem")
                          .arg(colunas.isEmpty() ? QStringLiteral("jsonb_agg(chave)")
                                                 : QStringLiteral("jsonb_build_object(%1)").arg(chaves.join(QStringLiteral(", ")))),
                      {tabelas.texto(i, 0)});
        }
        c.executa(QStringLiteral("drop table mesclagem.repontado_1"));
        c.executa(QStringLiteral("update mesclagem.versao set versao = $1"), {VersaoEsquema});
        t.commit();
    } catch (const dados::ErroPrivilegio& e) {
        throw ErroSemDiario(
            QStringLiteral("O diário da mesclagem neste banco foi gravado por uma versão anterior do programa e precisa ser "
                           "convertido uma vez, o que o usuário %1 não pode fazer. Rode o programa uma vez como o dono do "
                           "esquema mesclagem (ou como postgres); nada foi alterado.\n(%2)")
                .arg(c.usuario(), e.motivo()));
    }
}

void Diario::prepara(ConexaoPg& c)
{
    const dados::Resultado quem
        = c.executa(QStringLiteral("select current_database(), current_user, to_regnamespace('mesclagem') is not null,"
                                   " has_database_privilege(current_database(), 'CREATE'), to_regclass('mesclagem.versao') is not null"));
    const QString banco = quem.texto(0, 0);
    const QString usuario = quem.texto(0, 1);
    const bool temEsquema = quem.texto(0, 2) == u"t";
    if (!temEsquema && quem.texto(0, 3) != u"t")
        throw ErroSemDiario(TextoSemPrivilegio(
            banco, usuario,
            QStringLiteral("o usuário %1 não tem o privilégio CREATE no banco \"%2\" para criar o esquema mesclagem").arg(usuario, banco),
            {}));

    if (quem.texto(0, 4) != u"t") {
        try {
            dados::Transacao t(c);
            // Two runs starting at once on a fresh database would race for the same names.
            c.executa(QStringLiteral("select pg_advisory_xact_lock(hashtext('mesclagem.diario'))"));
            c.executaScript(Esquema);
            c.executa(QStringLiteral("insert into mesclagem.versao select $1 where not exists (select 1 from mesclagem.versao)"),
                      {VersaoEsquema});
            t.commit();
        } catch (const dados::ErroPrivilegio& e) {
            throw ErroSemDiario(TextoSemPrivilegio(
                banco, usuario, QStringLiteral("o usuário %1 não pode criar as tabelas do esquema mesclagem").arg(usuario), e.motivo()));
        }
    }
    atualiza(c);
    const dados::Resultado v = c.executa(QStringLiteral(
        "select coalesce(max(versao), 0), has_table_privilege('mesclagem.rodada', 'INSERT, UPDATE, SELECT')"
        " and has_table_privilege('mesclagem.grupo', 'INSERT, UPDATE, SELECT') and has_table_privilege('mesclagem.repontado', 'INSERT, "
        "SELECT')"
        " and has_table_privilege('mesclagem.produto', 'INSERT, SELECT') and has_table_privilege('mesclagem.preco', 'INSERT, SELECT')"
        " and has_table_privilege('mesclagem.codigo_extra', 'INSERT, SELECT')"
        " and has_sequence_privilege('mesclagem.rodada_id_seq', 'USAGE') from mesclagem.versao"));
    if (v.inteiro(0, 0) > VersaoEsquema)
        throw ErroSemDiario(
            QStringLiteral("O diário da mesclagem neste banco foi criado por uma versão mais nova do programa (esquema %1; "
                           "este programa conhece até o %2). Atualize o mesclar-produtos e rode de novo; nada foi alterado.")
                .arg(v.inteiro(0, 0))
                .arg(VersaoEsquema));
    if (v.texto(0, 1) != u"t")
        throw ErroSemDiario(TextoSemPrivilegio(
            banco, usuario,
            QStringLiteral("o usuário %1 não pode gravar nas tabelas do esquema mesclagem (peça também: GRANT SELECT, INSERT, UPDATE "
                           "ON ALL TABLES IN SCHEMA mesclagem TO \"%1\"; GRANT USAGE ON ALL SEQUENCES IN SCHEMA mesclagem TO \"%1\";)")
                .arg(usuario),
            {}));
}

QList<ColunaChave> Diario::colunasChave(ConexaoPg& c, const QString& tabela)
{
    const dados::Resultado r
        = c.executa(QStringLiteral("select quote_ident(a.attname), quote_literal(a.attname), format_type(a.atttypid, a.atttypmod)"
                                   " from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
                                   " where i.indrelid = to_regclass($1) and i.indisprimary"
                                   " order by array_position(i.indkey::int2[], a.attnum)"),
                    {tabela});
    QList<ColunaChave> colunas;
    for (int i = 0; i < r.linhas(); ++i)
        colunas << ColunaChave{r.texto(i, 0), r.texto(i, 1), r.texto(i, 2)};
    return colunas;
}

QString Diario::chave(ConexaoPg& c, const QString& tabela, const QString& alias)
{
    const QList<ColunaChave> colunas = colunasChave(c, tabela);
    if (colunas.isEmpty())
        return QStringLiteral("to_jsonb(%1)").arg(alias);
    QStringList pares;
    for (const ColunaChave& col : colunas)
        pares << QStringLiteral("%1, %2.%3").arg(col.literal, alias, col.identificador);
    return QStringLiteral("jsonb_build_object(%1)").arg(pares.join(QStringLiteral(", ")));
}

QString ColunaChave::doDiario(const QString& chave) const { return QStringLiteral("(%1->>%2)::%3").arg(chave, literal, tipo); }

QString Diario::desdobra(const QList<ColunaChave>& colunas, const QString& j)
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

Diario::Diario(ConexaoPg& conexao, const OpcoesMesclagem& opcoes) : c_(conexao), regras_(opcoes)
{
    prepara(c_);
    // Keys are found once per run; the item tables do not change shape under a run.
    QStringList tabelas = Regras::tabelasItens();
    for (const QString& t : tabelas)
        colunas_.insert(t.toLower(), colunasChave(c_, t));
    chaveCodigosExtras_ = chave(c_, QStringLiteral("mercodbar"), QStringLiteral("mercodbar"));
    try {
        dados::Transacao t(c_);
        rodada_ = c_.executa(QStringLiteral("insert into mesclagem.rodada (usuario_sistema, maquina, versao_programa, codbar, tirar_cores, "
                                            "tirar_tamanhos) values ($1, $2, $3, $4, $5, $6) returning id"),
                             {UsuarioSistema(), QSysInfo::machineHostName(), QString::fromLatin1(VersaoMesclar),
                              opcoes.codbar.isEmpty() ? QVariant() : QVariant(opcoes.codbar),
                              QString(opcoes.tirarCores ? QStringLiteral("t") : QStringLiteral("f")),
                              QString(opcoes.tirarTamanhos ? QStringLiteral("t") : QStringLiteral("f"))})
                      .inteiro(0, 0);
        t.commit();
    } catch (const dados::ErroPrivilegio& e) {
        const QString usuario = c_.usuario();
        throw ErroSemDiario(TextoSemPrivilegio(
            c_.banco(), usuario, QStringLiteral("o usuário %1 não pode gravar no esquema mesclagem").arg(usuario), e.motivo()));
    }
}

void Diario::fecha(const QString& desfecho, const QString& mensagem) noexcept
{
    try {
        c_.registra(QStringLiteral("update mesclagem.rodada r set fim = clock_timestamp(), desfecho = $2, mensagem = $3,"
                                   " grupos = (select count(*) from mesclagem.grupo g where g.rodada = r.id),"
                                   " mesclados = (select count(distinct ordem) from mesclagem.produto p where p.rodada = r.id),"
                                   " duplicados = (select count(*) from mesclagem.produto p where p.rodada = r.id)"
                                   " where id = $1"),
                    {rodada_, desfecho, mensagem.isEmpty() ? QVariant() : QVariant(mensagem)});
    } catch (...) {
        // The connection is gone: the run stays "em andamento", which is what the listing then says of it.
    }
}

QString Diario::repontamento(const QString& tabela, const QString& mapa, const QString& condicao) const
{
    // Aggregates of one group read its rows in one order: the arrays line up.
    const QList<ColunaChave> colunas = colunas_.value(tabela.toLower());
    QStringList devolve, pares;
    for (qsizetype i = 0; i < colunas.size(); ++i) {
        devolve << QStringLiteral("t.%1 as c%2").arg(colunas[i].identificador).arg(i + 1);
        pares << QStringLiteral("%1, to_jsonb(array_agg(c%2))").arg(colunas[i].literal).arg(i + 1);
    }
    if (colunas.isEmpty())
        devolve << QStringLiteral("to_jsonb(t) as c0");
    const QString chaves = colunas.isEmpty() ? QStringLiteral("jsonb_agg(c0)")
                                             : QStringLiteral("jsonb_build_object(%1)").arg(pares.join(QStringLiteral(", ")));
    return QStringLiteral("with u as (\n%1%2\nreturning %3, m.duplicado, m.ordem),\n"
                          "d as (insert into mesclagem.repontado (rodada, ordem, tabela, chaves, codmers)\n"
                          "select %4, ordem, '%5', %6, array_agg(duplicado) from u group by ordem)\nselect count(*) from u")
        .arg(Regras::repontamento(tabela, mapa), condicao, devolve.join(QStringLiteral(", ")))
        .arg(rodada_)
        .arg(tabela, chaves);
}

QString Diario::exclusaoDuplicados(const QString& mapa) const
{
    return QStringLiteral("with d as (%1 returning *)\ninsert into mesclagem.produto (rodada, ordem, cod, linha)\n"
                          "select %2, m.ordem, d.cod, to_json(d) from d join %3 m on m.duplicado = d.cod")
        .arg(Regras::exclusaoDuplicados(mapa))
        .arg(rodada_)
        .arg(mapa);
}

QString Diario::exclusaoPrecos(const QString& mapa, const QString& condicao) const
{
    return QStringLiteral("with d as (%1 returning *)\ninsert into mesclagem.preco (rodada, ordem, linha)\n"
                          "select %2, m.ordem, to_json(d) from d join %3 m on m.duplicado = d.codmer")
        .arg(Regras::exclusaoPrecos(mapa, condicao))
        .arg(rodada_)
        .arg(mapa);
}

QString Diario::insercaoCodigosExtras(const QString& mapa) const
{
    // A survivor belongs to one group of the batch: its new barcodes are that group's.
    return QStringLiteral(
               "with n as (%1\nreturning %2 as chave, codmer)\ninsert into mesclagem.codigo_extra (rodada, ordem, chave)\n"
               "select %3, m.ordem, n.chave from n join (select distinct ordem, sobrevivente from %4) m on m.sobrevivente = n.codmer")
        .arg(Regras::insercaoCodigosExtras(mapa), chaveCodigosExtras_)
        .arg(rodada_)
        .arg(mapa);
}

QString Diario::grupos(const QString& gruposRel, const QString& condicao, qint64 primeiro, qint64 ultimo) const
{
    return QStringLiteral("insert into mesclagem.grupo (rodada, ordem, codbar, codpad, codtam, sobrevivente, antes_codpad, antes_codtam, "
                          "antes_filtro)\n"
                          "select %1, g.ordem, g.codbar, g.codpad, g.codtam, g.cod, p.codpad::text, p.codtam::text, p.filtro::text\n"
                          "from %2 g join mercador p on p.cod = g.cod\nwhere g.ordem between %5 and %6 and g.cod %3 and (g.qua >= 2 or %4)")
        .arg(rodada_)
        .arg(gruposRel, condicao, regras_.mudaSobrevivente(QStringLiteral("p")), QString::number(primeiro), QString::number(ultimo));
}

} // namespace mesclagem
