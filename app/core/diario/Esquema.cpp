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

// Rows of other tables that a foreign key deleted, or whose columns it set (colunas, separated by chr(31)), with the
// duplicates or their price rows: whole, as they were.
QString TabelaCascata()
{
    return QStringLiteral("create table if not exists %1 (rodada integer not null, ordem bigint not null, tabela text not null,"
                          " colunas text, linha json not null);\n"
                          "create index if not exists cascata_grupo on %1 (rodada, ordem);\n")
        .arg(diario::Cascata);
}

// A table without key has its re-pointed rows journalled as hashes over the columns it had at the run, kept per run
// (a type may carry a mark of how the run took it in UTC: see Chaves.cpp).
QString TabelaColunas()
{
    return QStringLiteral("create table if not exists %1 (rodada integer not null, tabela text not null, nomes text[] not null,"
                          " tipos text[] not null, curtos boolean not null default false, primary key (rodada, tabela));\n")
        .arg(diario::Colunas);
}

QString Tabelas()
{
    return QStringLiteral(R"SQL(
create schema if not exists %1;
create table if not exists %2 (versao integer not null);
create table if not exists %3 (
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
-- One row per group with duplicates or whose survivor the run changed, with what the update changes of it as it was
-- (as text: a jsonb object per group would cost as much as the update itself).
create table if not exists %4 (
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
create table if not exists %5 (rodada integer not null, ordem bigint not null, cod bigint not null, linha json not null);
create index if not exists produto_grupo on %5 (rodada, ordem);
create table if not exists %6 (rodada integer not null, ordem bigint not null, linha json not null);
create index if not exists preco_grupo on %6 (rodada, ordem);
-- The extra barcodes the run added, by key.
create table if not exists %7 (rodada integer not null, ordem bigint not null, chave jsonb not null);
create index if not exists codigo_extra_grupo on %7 (rodada, ordem);
-- Every re-pointed row, by key (or by its hash, for a table without primary key), with the product it pointed at: one
-- row per group, table and statement, each key column's values as a jsonb array (the hashes as an array, for a table
-- without primary key) beside the old codes in the same order. A row per re-pointed row would cost about as much to
-- write as the re-pointing itself. Written a batch and a table at a time: a block-range index finds a run's, a
-- table's and a group's rows for a fraction of what a b-tree costs each insert. Each row's address as the run left it
-- (linhas), in the table's file then (arquivo), written by one transaction (transacao), takes the undo straight to it:
-- only that version of that row is there with that transaction; a row updated since, or a table rewritten, is found
-- again by its key or hash.
create table if not exists %8 (
    rodada integer not null, ordem bigint not null, tabela text not null, chaves jsonb, codmers bigint[] not null, hashes uuid[],
    linhas tid[], arquivo oid, transacao xid, hashes_curtos bigint[]);
create index if not exists repontado_grupo on %8 using brin (rodada, tabela, ordem) with (pages_per_range = 16);
)SQL")
               .arg(diario::Esquema, diario::Versao, diario::Rodada, diario::Grupo, diario::Produto, diario::Preco, diario::CodigoExtra,
                    diario::Repontado)
        + TabelaCascata() + TabelaColunas();
}

QString TravaDiario() { return QStringLiteral("select pg_advisory_xact_lock(hashtext('%1'))").arg(diario::Trava); }

qint64 VersaoGravada(ConexaoPg& c, const QString& expressao)
{
    return c.executa(QStringLiteral("select %1 as versao from %2").arg(expressao, diario::Versao)).inteiro(0, QStringLiteral("versao"));
}

// The first journal kept a row per re-pointed row: they are grouped per group, table and statement, rows told apart as
// the undo tells them (by the table's key as it stands).
void ConverteRepontados(ConexaoPg& c)
{
    const dados::Resultado tabelas = c.executa(QStringLiteral("select distinct tabela from %1").arg(diario::RepontadoAntigo));
    for (int i = 0; i < tabelas.linhas(); ++i) {
        const QString tabela = tabelas.texto(i, QStringLiteral("tabela"));
        const QList<ColunaChave> colunas = ColunasChave(c, tabela);
        QStringList chaves;
        for (const ColunaChave& col : colunas)
            chaves << QStringLiteral("%1, jsonb_agg(chave->%1)").arg(col.literal);
        c.executa(QStringLiteral("insert into %2 (rodada, ordem, tabela, chaves, codmers)"
                                 " select rodada, ordem, tabela, %1, array_agg(codmer) from %3 where tabela = $1"
                                 " group by rodada, ordem, tabela order by rodada, tabela, ordem")
                      .arg(colunas.isEmpty() ? QStringLiteral("jsonb_agg(chave)")
                                             : QStringLiteral("jsonb_build_object(%1)").arg(chaves.join(QStringLiteral(", "))),
                           diario::Repontado, diario::RepontadoAntigo),
                  {tabela});
    }
    c.executa(QStringLiteral("drop table %1").arg(diario::RepontadoAntigo));
}

// Version 1 kept the survivor's former values as one jsonb, whole rows as jsonb, and a row per re-pointed row.
void ConverteDaVersao1(ConexaoPg& c)
{
    c.executaScript(
        QStringLiteral("alter table %1 add column antes_codpad text, add column antes_codtam text, add column antes_filtro text;\n"
                       "update %1 set antes_codpad = antes->>'codpad', antes_codtam = antes->>'codtam', antes_filtro = "
                       "antes->>'filtro';\n"
                       "alter table %1 drop column antes;\n"
                       "alter table %2 alter column linha type json using linha::json;\n"
                       "alter table %3 alter column linha type json using linha::json;\n"
                       "alter table %4 rename to %5;\n"
                       "drop index %6;\n")
            .arg(diario::Grupo, diario::Produto, diario::Preco, diario::Repontado, diario::RepontadoAntigo.section(u'.', 1),
                 diario::IndiceRepontado));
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
        c.executa(QStringLiteral("insert into %1 select $1 where not exists (select 1 from %1)").arg(diario::Versao), {VersaoEsquema});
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
    return QStringList{QStringLiteral("GRANT USAGE ON SCHEMA mesclagem TO %1;"),
                       QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA mesclagem TO %1;"),
                       QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA mesclagem TO %1;")}
        .join(separador)
        .arg(Identificador(usuario));
}

QString PecaTambem(const QString& usuario) { return QStringLiteral("peça também: ") + Concessoes(usuario); }

// A journal another role made, in a schema this one may not even look into.
bool SemUsoDoEsquema(ConexaoPg& c)
{
    return c
        .executa(QStringLiteral("select to_regnamespace($1) is not null and not has_schema_privilege($1, 'USAGE') as sem_uso"),
                 {diario::Esquema})
        .booleano(0, QStringLiteral("sem_uso"));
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
    c.executa(QStringLiteral("alter table %1 add column if not exists desfeitos integer, add column if not exists grupos_desfeitos integer")
                  .arg(diario::Rodada));
    c.executa(QStringLiteral("update %1 r set %2 where r.fim is not null").arg(diario::Rodada, Recontagem(QStringLiteral("r.id"))));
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
    if (!c.executa(QStringLiteral("select to_regclass($1) is not null as existe"), {diario::Versao}).booleano(0, QStringLiteral("existe")))
        return false;
    AtualizaDiario(c);
    return true;
}

// All is rewritten in the present shape in one transaction, so the runs an older journal holds can still be listed
// and undone.
void AtualizaDiario(ConexaoPg& c)
{
    const auto antiga = [&c] {
        const qint64 v = VersaoGravada(c, QStringLiteral("coalesce(max(versao), 0)"));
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
        // One rung per shape, oldest first: a journal climbs from its own version to the present one.
        if (de <= 1)
            ConverteDaVersao1(c);
        else
            // Version 2 lacked only the table of cascaded rows, which the script adds.
            c.executaScript(Tabelas());
        if (de <= 3)
            // 3 lacked the last check of each run.
            c.executa(QStringLiteral("alter table ") + diario::Rodada
                      + QStringLiteral(
                          " add column if not exists verificacao_em timestamptz, add column if not exists verificacao_achados integer"));
        if (de <= 4) {
            // 4 recounted every run's groups each time the runs were listed, and journalled the whole rows of a table
            // without key.
            GuardaContagens(c);
            c.executa(QStringLiteral("alter table ") + diario::Repontado
                      + QStringLiteral(" alter column chaves drop not null, add column if not exists hashes uuid[]"));
        }
        if (de <= 5)
            // 5 did not keep where the re-pointed rows were left.
            c.executa(QStringLiteral("alter table ") + diario::Repontado
                      + QStringLiteral(" add column if not exists linhas tid[], add column if not exists arquivo oid,"
                                       " add column if not exists transacao xid"));
        if (de <= 6) {
            // 6 hashed rows by md5 only.
            c.executa(QStringLiteral("alter table ") + diario::Repontado
                      + QStringLiteral(" add column if not exists hashes_curtos bigint[]"));
            c.executa(QStringLiteral("alter table ") + diario::Colunas
                      + QStringLiteral(" add column if not exists curtos boolean not null default false"));
        }
        if (de <= 4)
            ConverteLinhasInteiras(c);
        if (de <= 7)
            // 7 kept neither of the options that leave groups of unlike descriptions out and join one GTIN's forms.
            c.executa(QStringLiteral("alter table ") + diario::Rodada
                      + QStringLiteral(" add column if not exists so_parecidos boolean not null default false,"
                                       " add column if not exists codigos_equivalentes boolean not null default false"));
        c.executa(QStringLiteral("update %1 set versao = $1").arg(diario::Versao), {VersaoEsquema});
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
    const dados::Resultado quem = c.executa(
        QStringLiteral("select to_regnamespace($1) is not null as tem_esquema,"
                       " has_database_privilege(current_database(), 'CREATE') as pode_criar, to_regclass($2) is not null as tem_tabelas"),
        {diario::Esquema, diario::Versao});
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
