#include "app/core/mesclagem/Permissoes.h"

#include "app/core/regras/TabelasLigadas.h"

#include <QMap>
#include <QStringList>

#include <optional>

using regras::ComEfeito;
using regras::OpcoesMesclagem;
using regras::Regras;
using regras::TabelaLigada;
using regras::TabelasLigadas;

namespace mesclagem {

namespace {

// One thing the run does to a table: the privilege it takes (several, comma-separated: any of them), on one column or
// on the table, what the technician reads of it, and the GRANT that gives it.
struct Exigencia {
    QString tabela;
    QString privilegio;
    QString coluna; // empty: the table's
    QString oQueFaz;
    QString concede;
};

QList<Exigencia> Exigencias(const Regras& regras, const QList<TabelaLigada>& ligadas, bool diario)
{
    const QString ler = QStringLiteral("ler");
    QList<Exigencia> e;
    // In the order a batch meets the tables: the products first.
    e << Exigencia{regras::loja::Produtos, QStringLiteral("SELECT"), {}, ler, QStringLiteral("SELECT")};
    for (const Regras::ColunaSobrevivente& c : Regras::colunasSobrevivente())
        if (regras.muda(c))
            e << Exigencia{regras::loja::Produtos, QStringLiteral("UPDATE"), c.coluna, QStringLiteral("alterar a coluna ") + c.coluna,
                           QStringLiteral("UPDATE")};
    e << Exigencia{regras::loja::Produtos, QStringLiteral("DELETE"), {}, QStringLiteral("apagar os duplicados"), QStringLiteral("DELETE")};
    const QStringList& itens = regras::loja::TabelasRepontadas();
    for (const QString& t : itens) {
        e << Exigencia{t, QStringLiteral("SELECT"), {}, ler, QStringLiteral("SELECT")}
          << Exigencia{t, QStringLiteral("UPDATE"), regras::loja::Codmer, QStringLiteral("alterar a coluna codmer"),
                       QStringLiteral("UPDATE")}
          // A batch locks each item table against writers; the server lets only these privileges take that lock.
          << Exigencia{t,
                       QStringLiteral("UPDATE, DELETE, TRUNCATE"),
                       {},
                       QStringLiteral("travar a tabela durante cada lote"),
                       QStringLiteral("UPDATE")};
    }
    for (const QString& c : {regras::loja::Codbar, regras::loja::Codmer})
        e << Exigencia{itens.last(), QStringLiteral("INSERT"), c, QStringLiteral("incluir códigos de barras"), QStringLiteral("INSERT")};
    // Which groups a restricting key holds back is read from its columns (the refusal itself is the server's, which
    // checks with the rights of the table's owner).
    for (const TabelaLigada& t : ComEfeito(ligadas, TabelaLigada::Efeito::Recusa))
        if (!t.propria)
            for (const QString& c : t.colunas)
                e << Exigencia{t.tabela, QStringLiteral("SELECT"), c, QStringLiteral("ler a coluna ") + c, QStringLiteral("SELECT")};
    e << Exigencia{Regras::tabelaPrecos(), QStringLiteral("SELECT"), {}, ler, QStringLiteral("SELECT")}
      << Exigencia{Regras::tabelaPrecos(),
                   QStringLiteral("DELETE"),
                   {},
                   QStringLiteral("apagar os preços dos duplicados"),
                   QStringLiteral("DELETE")};
    // The server deletes or nulls a foreign key's rows with the rights of their table's owner: the role needs nothing
    // there for that. The journal copies those rows whole first, with their table held against writers, which only
    // these privileges allow; the tool's own tables are held by the batch already. Those of the price rows come first.
    if (!diario)
        return e;
    for (const QString& referida : {Regras::tabelaPrecos().toLower(), regras::loja::Produtos})
        for (const TabelaLigada& t : ligadas) {
            const bool apaga = t.efeito == TabelaLigada::Efeito::Apaga;
            if (t.referida != referida || (!apaga && t.efeito != TabelaLigada::Efeito::Anula))
                continue;
            e << Exigencia{t.tabela, QStringLiteral("SELECT"), {}, ler, QStringLiteral("SELECT")};
            if (!t.propria)
                e << Exigencia{t.tabela,
                               QStringLiteral("UPDATE, DELETE, TRUNCATE"),
                               {},
                               QStringLiteral("travar a tabela enquanto o diário guarda as linhas que a chave estrangeira apaga ou anula"),
                               apaga ? QStringLiteral("DELETE") : QStringLiteral("UPDATE")};
        }
    return e;
}

// The rows asked for that the role lacks, by their position; a table the store lacks, or a column one lacks, asks
// nothing. Reading a table takes every column: the journal keeps whole rows, or hashes of them.
const QString ConsultaFaltas = QStringLiteral(R"(with e as (select n, tabela, privilegio, coluna, to_regclass(tabela) as rel
                from unnest(string_to_array(:tabelas, chr(31)), string_to_array(:privilegios, chr(31)),
                            string_to_array(:colunas, chr(31)))
                     with ordinality as x(tabela, privilegio, coluna, n))
select e.n - 1 as n, e.rel::text as nome, quote_ident(current_user) as papel
  from e
 where e.rel is not null
   and not case when e.coluna <> '' then case when not exists (select 1
                                                                 from pg_attribute a
                                                                where a.attrelid = e.rel and a.attname = e.coluna
                                                                  and not a.attisdropped)
                                              then true
                                              else has_column_privilege(e.rel, e.coluna, e.privilegio) end
                when e.privilegio = 'SELECT' then has_table_privilege(e.rel, 'SELECT')
                                               or not exists (select 1
                                                                from pg_attribute a
                                                               where a.attrelid = e.rel and a.attnum > 0 and not a.attisdropped
                                                                 and not has_column_privilege(e.rel, a.attnum, 'SELECT'))
                else has_table_privilege(e.rel, e.privilegio) end
 order by e.n)");

// The sequences an extra barcode's insert draws from (the defaults of the columns it leaves out) that the role may not
// draw from. An identity column asks no privilege of its sequence. The server may ask any row of pg_class before it
// keeps the sequences: the case keeps the question to those.
const QString ConsultaSequencias = QStringLiteral(R"(select s.oid::regclass::text as nome, quote_ident(current_user) as papel
  from pg_attrdef a
  join pg_depend d on d.classid = 'pg_attrdef'::regclass and d.objid = a.oid
  join pg_class s on s.oid = d.refobjid and s.relkind = 'S'
  join pg_attribute c on c.attrelid = a.adrelid and c.attnum = a.adnum
 where a.adrelid = to_regclass(:tabela) and c.attname not in ('codbar', 'codmer')
   and not case when s.relkind = 'S' then has_sequence_privilege(s.oid, 'USAGE, UPDATE') else true end
 order by 1)");

} // namespace

namespace {

// The rows of `exigencias` the role lacks.
dados::Resultado Faltas(dados::ConexaoPg& conexao, const QList<Exigencia>& exigencias)
{
    QStringList tabelas, privilegios, colunas;
    for (const Exigencia& e : exigencias) {
        tabelas << e.tabela;
        privilegios << e.privilegio;
        colunas << e.coluna;
    }
    const QString separador(QChar(31));
    dados::Comando sql(ConsultaFaltas);
    sql.valor(QStringLiteral("tabelas"), tabelas.join(separador)).valor(QStringLiteral("privilegios"), privilegios.join(separador));
    sql.valor(QStringLiteral("colunas"), colunas.join(separador));
    return conexao.executa(sql);
}

// Throws ErroSemPermissao where the role lacks any of `exigencias` (and, with `sequencias`, the extra barcodes'
// sequences): what `quem` cannot do, table by table, and the GRANTs in the server's order.
void Exige(dados::ConexaoPg& conexao, const QList<Exigencia>& exigencias, bool sequencias, const QString& quem, const QString& nadaMuda)
{
    const dados::Resultado faltas = Faltas(conexao, exigencias);
    std::optional<dados::Resultado> semSequencia;
    if (sequencias) {
        dados::Comando sql(ConsultaSequencias);
        semSequencia = conexao.executa(sql.valor(QStringLiteral("tabela"), regras::loja::CodigosExtras));
    }
    if (faltas.linhas() == 0 && (!semSequencia || semSequencia->linhas() == 0))
        return;

    QStringList ordem;
    QMap<QString, QStringList> oQueFalta, concessoes;
    QString papel;
    for (int i = 0; i < faltas.linhas(); ++i) {
        const Exigencia& e = exigencias[int(faltas.inteiro(i, QStringLiteral("n")))];
        const QString nome = faltas.texto(i, QStringLiteral("nome"));
        papel = faltas.texto(i, QStringLiteral("papel"));
        if (!ordem.contains(nome))
            ordem << nome;
        if (!oQueFalta[nome].contains(e.oQueFaz))
            oQueFalta[nome] << e.oQueFaz;
        if (!concessoes[nome].contains(e.concede))
            concessoes[nome] << e.concede;
    }
    QStringList linhas, grants;
    const QStringList ordemServidor
        = {QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")};
    for (const QString& nome : ordem) {
        linhas << QStringLiteral("    %1: %2").arg(nome, oQueFalta[nome].join(QStringLiteral(", ")));
        QStringList lista;
        for (const QString& p : ordemServidor)
            if (concessoes[nome].contains(p))
                lista << p;
        grants << QStringLiteral("    GRANT %1 ON %2 TO %3;").arg(lista.join(QStringLiteral(", ")), nome, papel);
    }
    for (int i = 0; semSequencia && i < semSequencia->linhas(); ++i) {
        const QString nome = semSequencia->texto(i, QStringLiteral("nome"));
        papel = semSequencia->texto(i, QStringLiteral("papel"));
        linhas << QStringLiteral("    %1: numerar os códigos de barras incluídos").arg(nome);
        grants << QStringLiteral("    GRANT USAGE ON SEQUENCE %1 TO %2;").arg(nome, papel);
    }
    throw ErroSemPermissao(
        QStringLiteral("O usuário do banco %1 não tem todas as permissões de que %2 precisa nas tabelas da loja; %3. Falta poder:\n"
                       "%4\nEntre com o usuário dono das tabelas (normalmente postgres) ou peça ao administrador do banco que "
                       "rode, como postgres:\n%5\ne tente de novo.")
            .arg(papel, quem, nadaMuda, linhas.join(u'\n'), grants.join(u'\n')),
        QStringLiteral("42501"));
}

} // namespace

void ConfirmaPermissoes(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    // A simulation asks what the journalled run it stands for would need.
    Exige(conexao, Exigencias(Regras(opcoes), TabelasLigadas(conexao), opcoes.diario || opcoes.desfazCadaLote), true,
          QStringLiteral("a mesclagem"), QStringLiteral("nada foi alterado"));
}

void ConfirmaLeitura(dados::ConexaoPg& conexao)
{
    const QString ler = QStringLiteral("ler");
    const QString lerCodmer = QStringLiteral("ler a coluna codmer");
    QList<Exigencia> e = {{regras::loja::Produtos, QStringLiteral("SELECT"), {}, ler, QStringLiteral("SELECT")}};
    for (const QString& t : regras::loja::TabelasRepontadas())
        e << Exigencia{t, QStringLiteral("SELECT"), regras::loja::Codmer, lerCodmer, QStringLiteral("SELECT")};
    e << Exigencia{Regras::tabelaPrecos(), QStringLiteral("SELECT"), regras::loja::Codmer, lerCodmer, QStringLiteral("SELECT")};
    Exige(conexao, e, false, QStringLiteral("a prévia"), QStringLiteral("ela só lê o banco e nada foi alterado"));
}

} // namespace mesclagem
