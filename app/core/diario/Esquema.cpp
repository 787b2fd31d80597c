#include "app/core/diario/Esquema.h"

#include "app/core/diario/Chaves.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QStringList>

using regras::Identificador;

using dados::ConexaoPg;

namespace diario {

namespace {

// Raised when the tables change shape; a database journalled by a newer tool is left alone, one journalled by an older
// one is converted the first time this one opens it.
constexpr int VersaoEsquema = 8;

// `modelo` with the journal's tables `tabelas` in the slots of their names; any other slot is the caller's.
dados::Comando ComNomes(const QString& modelo, std::initializer_list<const char*> tabelas)
{
    static const QMap<QString, QString> nomes = {{QStringLiteral("esquema"), diario::Esquema},
                                                 {QStringLiteral("versao"), diario::Versao},
                                                 {QStringLiteral("rodada"), diario::Rodada},
                                                 {QStringLiteral("grupo"), diario::Grupo},
                                                 {QStringLiteral("produto"), diario::Produto},
                                                 {QStringLiteral("preco"), diario::Preco},
                                                 {QStringLiteral("codigo_extra"), diario::CodigoExtra},
                                                 {QStringLiteral("repontado"), diario::Repontado},
                                                 {QStringLiteral("cascata"), diario::Cascata},
                                                 {QStringLiteral("colunas"), diario::Colunas},
                                                 {QStringLiteral("repontado_antigo"), diario::RepontadoAntigo}};
    dados::Comando sql(modelo);
    for (const char* tabela : tabelas) {
        const auto nome = nomes.constFind(QString::fromLatin1(tabela));
        if (nome == nomes.cend())
            throw dados::ErroComando(std::string("tabela do diário desconhecida: ") + tabela);
        sql.trecho(nome.key(), *nome);
    }
    return sql;
}

// The version row and the runs.
QString TabelaRodada()
{
    return ComNomes(QStringLiteral(R"SQL(
create schema if not exists :esquema;
create table if not exists :versao (versao integer not null);
create table if not exists :rodada (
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
    so_parecidos    boolean not null default false,
    codigos_equivalentes boolean not null default false,
    desfecho        text not null default 'em andamento',
    mensagem        text,
    grupos          integer,
    mesclados       integer,
    duplicados      integer,
    desfeitos       integer,
    grupos_desfeitos integer,
    verificacao_em  timestamptz,
    verificacao_achados integer
);
)SQL"),
                    {"esquema", "versao", "rodada"})
        .texto();
}

// The groups and what the run deleted, added and re-pointed of each.
QString TabelasDosGrupos()
{
    return ComNomes(QStringLiteral(R"SQL(
-- One row per group with duplicates or whose survivor the run changed, with what the update changes of it as it was
-- (as text: a jsonb object per group would cost as much as the update itself).
create table if not exists :grupo (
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
create table if not exists :produto (rodada integer not null, ordem bigint not null, cod bigint not null, linha json not null);
create index if not exists produto_grupo on :produto (rodada, ordem);
create table if not exists :preco (rodada integer not null, ordem bigint not null, linha json not null);
create index if not exists preco_grupo on :preco (rodada, ordem);
-- The extra barcodes the run added, by key.
create table if not exists :codigo_extra (rodada integer not null, ordem bigint not null, chave jsonb not null);
create index if not exists codigo_extra_grupo on :codigo_extra (rodada, ordem);
-- Every re-pointed row, by key (or by its hash, for a table without primary key), with the product it pointed at: one
-- row per group, table and statement, each key column's values as a jsonb array (the hashes as an array, for a table
-- without primary key) beside the old codes in the same order. A row per re-pointed row would cost about as much to
-- write as the re-pointing itself. Written a batch and a table at a time: a block-range index finds a run's, a
-- table's and a group's rows for a fraction of what a b-tree costs each insert. Each row's address as the run left it
-- (linhas), in the table's file then (arquivo), written by one transaction (transacao), takes the undo straight to it:
-- only that version of that row is there with that transaction; a row updated since, or a table rewritten, is found
-- again by its key or hash.
create table if not exists :repontado (
    rodada integer not null, ordem bigint not null, tabela text not null, chaves jsonb, codmers bigint[] not null, hashes uuid[],
    linhas tid[], arquivo oid, transacao xid, hashes_curtos bigint[]);
create index if not exists repontado_grupo on :repontado using brin (rodada, tabela, ordem) with (pages_per_range = 16);
)SQL"),
                    {"grupo", "produto", "preco", "codigo_extra", "repontado"})
        .texto();
}

// Rows of other tables that a foreign key deleted, or whose columns it set (colunas, separated by chr(31)), with the
// duplicates or their price rows: whole, as they were. A table without key has its re-pointed rows journalled as
// hashes over the columns it had at the run, kept per run (a type may carry a mark of how the run took it in UTC: see
// Chaves.cpp).
QString TabelasCascataEColunas()
{
    return ComNomes(QStringLiteral(
                        R"SQL(create table if not exists :cascata (rodada integer not null, ordem bigint not null, tabela text not null,
    colunas text, linha json not null);
create index if not exists cascata_grupo on :cascata (rodada, ordem);
create table if not exists :colunas (rodada integer not null, tabela text not null, nomes text[] not null,
    tipos text[] not null, curtos boolean not null default false, primary key (rodada, tabela));
)SQL"),
                    {"cascata", "colunas"})
        .texto();
}

QString Tabelas() { return TabelaRodada() + TabelasDosGrupos() + TabelasCascataEColunas(); }

dados::Comando TravaDiario()
{
    dados::Comando sql(QStringLiteral("select pg_advisory_xact_lock(hashtext(:trava))"));
    return sql.trecho(QStringLiteral("trava"), u'\'' + diario::Trava + u'\'');
}

qint64 VersaoGravada(ConexaoPg& c)
{
    dados::Comando sql(QStringLiteral("select coalesce(max(versao), 0) as versao from :versao"));
    return c.executa(sql.trecho(QStringLiteral("versao"), diario::Versao)).inteiro(0, QStringLiteral("versao"));
}

// The first journal kept a row per re-pointed row: they are grouped per group, table and statement, rows told apart as
// the undo tells them (by the table's key as it stands).
void ConverteRepontados(ConexaoPg& c)
{
    const dados::Resultado tabelas
        = c.executa(ComNomes(QStringLiteral("select distinct tabela from :repontado_antigo"), {"repontado_antigo"}));
    for (int i = 0; i < tabelas.linhas(); ++i) {
        const QString tabela = tabelas.texto(i, QStringLiteral("tabela"));
        const QList<ColunaChave> colunas = ColunasChave(c, tabela);
        QStringList chaves;
        for (const ColunaChave& col : colunas)
            chaves << col.literal + QStringLiteral(", jsonb_agg(chave->") + col.literal + u')';
        dados::Comando sql = ComNomes(QStringLiteral(R"(insert into :repontado (rodada, ordem, tabela, chaves, codmers)
select rodada, ordem, tabela, :chaves, array_agg(codmer)
  from :repontado_antigo
 where tabela = :tabela
 group by rodada, ordem, tabela
 order by rodada, tabela, ordem)"),
                                      {"repontado", "repontado_antigo"});
        sql.trecho(QStringLiteral("chaves"),
                   colunas.isEmpty() ? QStringLiteral("jsonb_agg(chave)")
                                     : QStringLiteral("jsonb_build_object(") + chaves.join(QStringLiteral(", ")) + u')');
        c.executa(sql.valor(QStringLiteral("tabela"), tabela));
    }
    c.executa(ComNomes(QStringLiteral("drop table :repontado_antigo"), {"repontado_antigo"}));
}

// Version 1 kept the survivor's former values as one jsonb, whole rows as jsonb, and a row per re-pointed row.
void ConverteDaVersao1(ConexaoPg& c)
{
    dados::Comando sql = ComNomes(
        QStringLiteral(R"(alter table :grupo add column antes_codpad text, add column antes_codtam text, add column antes_filtro text;
update :grupo set antes_codpad = antes->>'codpad', antes_codtam = antes->>'codtam', antes_filtro = antes->>'filtro';
alter table :grupo drop column antes;
alter table :produto alter column linha type json using linha::json;
alter table :preco alter column linha type json using linha::json;
alter table :repontado rename to :antigo;
drop index :indice;
)"),
        {"grupo", "produto", "preco", "repontado"});
    sql.trecho(QStringLiteral("antigo"), diario::RepontadoAntigo.section(u'.', 1))
        .trecho(QStringLiteral("indice"), diario::IndiceRepontado);
    c.executaScript(sql.texto());
    c.executaScript(Tabelas());
    ConverteRepontados(c);
}

// Creates the schema and its tables; the version row goes in with them.
void CriaTabelas(ConexaoPg& c, const QString& banco, const QString& usuario)
{
    try {
        dados::Transacao t(c);
        // Two runs starting at once on a fresh database would race for the same names.
        c.executa(TravaDiario());
        c.executaScript(Tabelas());
        dados::Comando versao
            = ComNomes(QStringLiteral("insert into :versao select :numero where not exists (select 1 from :versao)"), {"versao"});
        c.executa(versao.valor(QStringLiteral("numero"), VersaoEsquema));
        t.commit();
    } catch (const dados::ErroPrivilegio& e) {
        throw ErroSemDiario(TextoSemPrivilegio(
            banco, usuario, QStringLiteral("o usuário %1 não pode criar as tabelas do esquema mesclagem").arg(usuario), e.motivo()));
    }
}

// What the owner of a journal made by another role grants for `usuario` to use it. Names are quoted as the server
// quotes identifiers, so that the statements run as they are copied, whatever the role is called.
// `separador` between them: a blank inside a sentence, or a line break and an indent for lines of their own.
QString Concessoes(const QString& usuario, const QString& separador = QStringLiteral(" "))
{
    QStringList concessoes;
    for (const QString& modelo : {QStringLiteral("GRANT USAGE ON SCHEMA mesclagem TO :papel;"),
                                  QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA mesclagem TO :papel;"),
                                  QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA mesclagem TO :papel;")})
        concessoes << dados::Comando(modelo).nome(QStringLiteral("papel"), usuario).texto();
    return concessoes.join(separador);
}

QString PecaTambem(const QString& usuario) { return QStringLiteral("peça também: ") + Concessoes(usuario); }

// A journal another role made, in a schema this one may not even look into.
bool SemUsoDoEsquema(ConexaoPg& c)
{
    dados::Comando sql(
        QStringLiteral("select to_regnamespace(:esquema) is not null and not has_schema_privilege(:esquema, 'USAGE') as sem_uso"));
    return c.executa(sql.valor(QStringLiteral("esquema"), diario::Esquema)).booleano(0, QStringLiteral("sem_uso"));
}

// A journal of a newer shape, or one the role may not write, is refused.
void ConfereVersaoEPrivilegios(ConexaoPg& c, const QString& banco, const QString& usuario)
{
    dados::Comando sql(QStringLiteral(R"(select coalesce(max(versao), 0) as versao,
       has_table_privilege(:rodada, 'INSERT, UPDATE, SELECT')
   and has_table_privilege(:grupo, 'INSERT, UPDATE, SELECT')
   and has_table_privilege(:repontado, 'INSERT, SELECT')
   and has_table_privilege(:produto, 'INSERT, SELECT')
   and has_table_privilege(:preco, 'INSERT, SELECT')
   and has_table_privilege(:codigoExtra, 'INSERT, SELECT')
   and has_table_privilege(:cascata, 'INSERT, SELECT')
   and has_sequence_privilege(:sequencia, 'USAGE') as pode
  from :versao)"));
    sql.trecho(QStringLiteral("versao"), diario::Versao);
    for (const auto& [slot, tabela] :
         {std::pair{"rodada", diario::Rodada}, std::pair{"grupo", diario::Grupo}, std::pair{"repontado", diario::Repontado},
          std::pair{"produto", diario::Produto}, std::pair{"preco", diario::Preco}, std::pair{"codigoExtra", diario::CodigoExtra},
          std::pair{"cascata", diario::Cascata}, std::pair{"sequencia", diario::SequenciaRodada}})
        sql.valor(QString::fromLatin1(slot), tabela);
    const dados::Resultado v = c.executa(sql);
    const qint64 versao = v.inteiro(0, QStringLiteral("versao"));
    if (versao > VersaoEsquema)
        throw ErroSemDiario(
            QStringLiteral("O diário da mesclagem neste banco foi criado por uma versão mais nova do programa (esquema %1; "
                           "este programa conhece até o %2). Atualize o mesclar-produtos e tente de novo; nada foi alterado.")
                .arg(versao)
                .arg(VersaoEsquema));
    if (!v.booleano(0, QStringLiteral("pode")))
        throw ErroSemDiario(TextoSemPrivilegio(
            banco, usuario,
            QStringLiteral("o usuário %1 não pode gravar nas tabelas do esquema mesclagem (%2)").arg(usuario, PecaTambem(usuario)), {}));
}

// Version 4 recounted every run's groups each time the runs were listed: the closed runs get their counts once.
void GuardaContagens(ConexaoPg& c)
{
    c.executa(ComNomes(
        QStringLiteral("alter table :rodada add column if not exists desfeitos integer, add column if not exists grupos_desfeitos integer"),
        {"rodada"}));
    dados::Comando sql = ComNomes(QStringLiteral("update :rodada r set :recontagem where r.fim is not null"), {"rodada"});
    c.executa(sql.trecho(QStringLiteral("recontagem"), Recontagem(QStringLiteral("r.id"))));
}

} // namespace

QString TextoSemPrivilegio(const QString& banco, const QString& usuario, const QString& falta, const QString& servidor)
{
    return QStringLiteral("O diário da mesclagem (o que permite desfazê-la depois) não pôde ser gravado: %1. Nada foi alterado.\n"
                          "Peça ao administrador do banco que rode, como postgres:\n"
                          "    GRANT CREATE ON DATABASE %2 TO %3;\n"
                          "ou que crie o esquema do diário para este usuário:\n"
                          "    CREATE SCHEMA mesclagem AUTHORIZATION %3;\n"
                          "e tente de novo.%4")
        .arg(falta, Identificador(banco), Identificador(usuario),
             servidor.isEmpty() ? QString() : QStringLiteral("\nDetalhe do servidor:\n") + servidor.trimmed());
}

bool ExisteDiario(ConexaoPg& c)
{
    if (SemUsoDoEsquema(c))
        throw ErroSemDiario(QStringLiteral("O usuário %1 não pode ler o diário da mesclagem neste banco: falta o privilégio USAGE no "
                                           "esquema mesclagem; nada foi alterado. Peça ao administrador do banco que rode, como "
                                           "postgres ou como o dono do esquema:\n    %2\ne tente de novo.")
                                .arg(c.usuario(), Concessoes(c.usuario(), QStringLiteral("\n    "))));
    dados::Comando sql(QStringLiteral("select to_regclass(:versao) is not null as existe"));
    if (!c.executa(sql.valor(QStringLiteral("versao"), diario::Versao)).booleano(0, QStringLiteral("existe")))
        return false;
    AtualizaDiario(c);
    return true;
}

namespace {

// The rungs from version `de` to the present one, oldest first: a journal climbs from its own version to the present.
void SobeDaVersao(ConexaoPg& c, qint64 de)
{
    if (de <= 1)
        ConverteDaVersao1(c);
    else
        // Version 2 lacked only the table of cascaded rows, which the script adds.
        c.executaScript(Tabelas());
    if (de <= 3)
        // 3 lacked the last check of each run.
        c.executa(ComNomes(QStringLiteral(R"(alter table :rodada
  add column if not exists verificacao_em timestamptz,
  add column if not exists verificacao_achados integer)"),
                           {"rodada"}));
    if (de <= 4) {
        // 4 recounted every run's groups each time the runs were listed, and journalled the whole rows of a table
        // without key.
        GuardaContagens(c);
        c.executa(
            ComNomes(QStringLiteral("alter table :repontado alter column chaves drop not null, add column if not exists hashes uuid[]"),
                     {"repontado"}));
    }
    if (de <= 5)
        // 5 did not keep where the re-pointed rows were left.
        c.executa(ComNomes(QStringLiteral(R"(alter table :repontado
  add column if not exists linhas tid[],
  add column if not exists arquivo oid,
  add column if not exists transacao xid)"),
                           {"repontado"}));
    if (de <= 6) {
        // 6 hashed rows by md5 only.
        c.executa(ComNomes(QStringLiteral("alter table :repontado add column if not exists hashes_curtos bigint[]"), {"repontado"}));
        c.executa(
            ComNomes(QStringLiteral("alter table :colunas add column if not exists curtos boolean not null default false"), {"colunas"}));
    }
    if (de <= 4)
        ConverteLinhasInteiras(c);
    if (de <= 7)
        // 7 kept neither of the options that leave groups of unlike descriptions out and join one GTIN's forms.
        c.executa(ComNomes(QStringLiteral(R"(alter table :rodada
  add column if not exists so_parecidos boolean not null default false,
  add column if not exists codigos_equivalentes boolean not null default false)"),
                           {"rodada"}));
    dados::Comando versao = ComNomes(QStringLiteral("update :versao set versao = :numero"), {"versao"});
    c.executa(versao.valor(QStringLiteral("numero"), VersaoEsquema));
}

} // namespace

// All is rewritten in the present shape in one transaction, so the runs an older journal holds can still be listed
// and undone.
void AtualizaDiario(ConexaoPg& c)
{
    const auto antiga = [&c] {
        const qint64 v = VersaoGravada(c);
        return v >= 1 && v < VersaoEsquema ? v : 0;
    };
    if (antiga() == 0)
        return;
    try {
        dados::Transacao t(c);
        c.executa(TravaDiario());
        const qint64 de = antiga();
        if (de == 0)
            return;
        SobeDaVersao(c, de);
        t.commit();
    } catch (const dados::ErroPrivilegio& e) {
        throw ErroSemDiario(
            QStringLiteral("O diário da mesclagem neste banco foi gravado por uma versão anterior do programa e precisa ser "
                           "convertido uma vez, o que o usuário %1 não pode fazer. Rode o programa uma vez como o dono do "
                           "esquema mesclagem (ou como postgres); nada foi alterado.\nDetalhe do servidor:\n%2")
                .arg(c.usuario(), e.motivo()));
    }
}

void PreparaDiario(ConexaoPg& c)
{
    const dados::Resultado eu = c.executa(QStringLiteral("select current_database() as banco, current_user as usuario"));
    const QString banco = eu.texto(0, QStringLiteral("banco"));
    const QString usuario = eu.texto(0, QStringLiteral("usuario"));
    // Looking up a table in a schema the role may not use is itself refused: asked first.
    if (SemUsoDoEsquema(c))
        throw ErroSemDiario(
            TextoSemPrivilegio(banco, usuario,
                               QStringLiteral("o usuário %1 não tem o privilégio USAGE no esquema mesclagem, criado por outro usuário (%2)")
                                   .arg(usuario, PecaTambem(usuario)),
                               {}));
    dados::Comando sql(QStringLiteral(R"(select to_regnamespace(:esquema) is not null as tem_esquema,
       has_database_privilege(current_database(), 'CREATE') as pode_criar,
       to_regclass(:versao) is not null as tem_tabelas)"));
    sql.valor(QStringLiteral("esquema"), diario::Esquema).valor(QStringLiteral("versao"), diario::Versao);
    const dados::Resultado quem = c.executa(sql);
    if (!quem.booleano(0, QStringLiteral("tem_esquema")) && !quem.booleano(0, QStringLiteral("pode_criar")))
        throw ErroSemDiario(TextoSemPrivilegio(
            banco, usuario,
            QStringLiteral("o usuário %1 não tem o privilégio CREATE no banco \"%2\" para criar o esquema mesclagem").arg(usuario, banco),
            {}));
    if (!quem.booleano(0, QStringLiteral("tem_tabelas")))
        CriaTabelas(c, banco, usuario);
    AtualizaDiario(c);
    ConfereVersaoEPrivilegios(c, banco, usuario);
}

} // namespace diario
