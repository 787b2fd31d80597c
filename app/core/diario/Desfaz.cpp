#include "app/core/diario/Desfaz.h"

#include "app/core/diario/Cascata.h"
#include "app/core/diario/Chaves.h"
#include "app/core/diario/Esquema.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/diario/Verifica.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TamanhoLote.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>

using regras::Identificador;
using regras::OpcoesMesclagem;
using regras::Regras;
using regras::ResultadoVerificacao;
using regras::TamanhoLote;

using dados::ConexaoPg;

namespace diario {

namespace {

// A chunk holds its survivors and rows until it commits, so it is sized, as the run's batches are, from how long the
// last chunks took, to end within about a second; fewer, larger chunks repeat less of the work each one does once. At
// most this many groups in one: a run of a million single products is never held whole. A conflict halves the chunk
// down to the groups in conflict.
constexpr int GruposPorLeituraMax = 100000;
constexpr int EsperaVendaMs = 1000;

// `modelo` with the run's lock in its slot :trava: the journal's run table names the kind, the run the lock.
dados::Comando NaTrava(const QString& modelo, qint64 rodada)
{
    dados::Comando trava(QStringLiteral("hashtext(:tipo), :rodada::integer"));
    trava.trecho(QStringLiteral("tipo"), u'\'' + diario::Rodada + u'\'').valor(QStringLiteral("rodada"), rodada);
    dados::Comando sql(modelo);
    return sql.trecho(QStringLiteral("trava"), trava);
}

// The SQL name of a table the journal names, quoted, or none for a table the tool does not re-point: the journal is
// data that a role other than the one undoing may have written, and never becomes a statement. A table the catalog
// shows pointing at products would be accepted here too.
std::optional<QString> TabelaDoDiario(ConexaoPg&, const QString& nome)
{
    for (const QString& t : regras::loja::TabelasRepontadas())
        if (t.compare(nome, Qt::CaseInsensitive) == 0)
            return Identificador(t.toLower());
    return std::nullopt;
}

// A group that cannot be undone as things stand: its transaction is rolled back and the reason reported.
struct Conflito {
    Recusa recusa;
};

// The groups in hand in a journal table (alias j) and in the groups (alias g), the journal's rows of table
// `comoNoDiario` only, where one is given.
dados::Comando EmAmbas(const GruposEmMao& grupos, const QString& comoNoDiario = {})
{
    dados::Comando sql(comoNoDiario.isEmpty() ? QStringLiteral(":j and :g") : QStringLiteral(":j and :g and j.tabela = :tabela"));
    sql.trecho(QStringLiteral("j"), Destes(grupos, QStringLiteral("j"))).trecho(QStringLiteral("g"), Destes(grupos, QStringLiteral("g")));
    if (!comoNoDiario.isEmpty())
        sql.valor(QStringLiteral("tabela"), comoNoDiario);
    return sql;
}

// How the rows of a table without key are paired with the journal (see Pares).
struct Pareamento {
    QString tabela = {}; // the table's SQL name
    QString doDiario = {}; // the journal table, alias j
    QString desdobra = {}; // the unfolding of j into rows k
    QString comoNoDiario = {}; // the journal's rows of this table only (as the journal names it); empty: all
    QString chave = {}; // how a journal row names its row
    QString codmer = {}; // its old code
    QString linha = {}; // how a table row (alias x) is named as the journal names it
};

// The rows of table `p.tabela` journalled in `p.doDiario` (alias j, its rows unfolded by `p.desdobra` into rows
// `p.chave` with old code `p.codmer`) for the groups in hand, paired one to one with the table's rows pointing at
// their group's survivor, which `p.linha` names as the journal does (alias x), for a table without primary key: equal
// rows are interchangeable, so the n-th journal row of a content takes the n-th table row of that content. Only the
// rows of survivors the journal holds rows of in this table are named and hashed, and the groups are read by their
// range. Yields (linha = ctid, fisica = tableoid, codmer, ordem, sobrevivente, chave): an address names a row only
// within its own table, and a partitioned or inherited table's scan reads several.
dados::Comando Pares(const GruposEmMao& grupos, const Pareamento& p)
{
    dados::Comando sql(QStringLiteral(R"((select a.linha, a.fisica, j.codmer, j.ordem, a.produto as sobrevivente, a.chave
   from (select linha, fisica, produto, chave, row_number() over (partition by produto, chave order by fisica, linha) n
           from (select x.ctid as linha, x.tableoid as fisica, x.codmer as produto, :linha as chave
                   from :tabela x
                  where x.codmer in (select g.sobrevivente from :doDiario j join :grupo g using (rodada, ordem) where :emMao)) x) a
   join (select j.ordem, g.sobrevivente as produto, :chave as chave, :codmer as codmer,
                row_number() over (partition by g.sobrevivente, :chave order by :codmer) n
           from :doDiario j :desdobra
           join :grupo g using (rodada, ordem)
          where :emMao) j
     on j.produto = a.produto and j.chave = a.chave and j.n = a.n) p)"));
    sql.trecho(QStringLiteral("linha"), p.linha).trecho(QStringLiteral("tabela"), p.tabela).trecho(QStringLiteral("doDiario"), p.doDiario);
    sql.trecho(QStringLiteral("grupo"), diario::Grupo).trecho(QStringLiteral("emMao"), EmAmbas(grupos, p.comoNoDiario));
    sql.trecho(QStringLiteral("chave"), p.chave).trecho(QStringLiteral("codmer"), p.codmer).trecho(QStringLiteral("desdobra"), p.desdobra);
    return sql;
}

// `sql` with each row of its joins reached by a lookup (an address, a key): hashed or merged instead, a join would read
// a whole table for a few of its rows, and a cache of lookups that never repeat only costs. These are off for this one
// statement; one that fails leaves them off until the caller's savepoint is rolled back.
dados::Resultado SoPorBusca(ConexaoPg& c, const dados::Comando& sql)
{
    std::optional<dados::Resultado> r;
    dados::ComAjustes(c,
                      {{QStringLiteral("enable_hashjoin"), QStringLiteral("off")},
                       {QStringLiteral("enable_mergejoin"), QStringLiteral("off")},
                       {QStringLiteral("enable_memoize"), QStringLiteral("off")}},
                      [&] { r = c.executa(sql); });
    return *r;
}

// The re-pointed rows of a whole run, paired with the journal before its chunks, by address.
const QString ParesAdiantados = QStringLiteral("pg_temp.mesclagem_pares");

// What a run changed of its groups' survivors, from its options as journalled.
OpcoesMesclagem OpcoesDaRodada(ConexaoPg& c, qint64 rodada)
{
    dados::Comando sql(QStringLiteral("select tirar_cores, tirar_tamanhos from :rodadas where id = :rodada"));
    sql.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("rodada"), rodada);
    const dados::Resultado r = c.executa(sql);
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = r.booleano(0, QStringLiteral("tirar_cores"));
    opcoes.tirarTamanhos = r.booleano(0, QStringLiteral("tirar_tamanhos"));
    return opcoes;
}

// The run kept where it left each re-pointed row (an older journal did not).
bool TemEnderecos(ConexaoPg& c, qint64 rodada)
{
    dados::Comando sql(QStringLiteral("select exists (select 1 from :repontado where rodada = :rodada and arquivo is not null) as tem"));
    sql.trecho(QStringLiteral("repontado"), diario::Repontado).valor(QStringLiteral("rodada"), rodada);
    return c.executa(sql).booleano(0, QStringLiteral("tem"));
}

// The undo of some groups of a run in one transaction, in the merge's steps taken back. A whole run goes a chunk at a
// time, each in one transaction of a few set-based statements; a chunk that meets a conflict is rolled back and its
// groups undone one by one, by the very same statements over a single group, so that each conflicting group is found
// and reported with its reason. A missing privilege is no group's conflict: it stops the undo at once.
class Desfazimento {
public:
    // `porFaixa`: the groups asked for are always every group of the run between the first and the last.
    Desfazimento(ConexaoPg& c, qint64 rodada, bool simulacao, bool porFaixa)
        : c_(c),
          rodada_(rodada),
          simulacao_(simulacao),
          porFaixa_(porFaixa),
          regras_(OpcoesDaRodada(c, rodada)),
          linhas_(ColunasDoDiario(c, rodada)),
          enderecos_(TemEnderecos(c, rodada)),
          tiposSobrevivente_(TiposSobrevivente(c))
    {
        FixaTextoDasLinhas(c_);
    }

    struct Feito {
        int mesclados = 0; // groups with duplicates undone
        int simples = 0; // groups without duplicates undone
        int jaDesfeitos = 0; // groups with duplicates found undone already
        QList<Recusa> recusados;
        void soma(const Feito& outro)
        {
            mesclados += outro.mesclados;
            simples += outro.simples;
            jaDesfeitos += outro.jaDesfeitos;
            recusados += outro.recusados;
        }
    };

    static Feito Recusado(const Recusa& r)
    {
        Feito feito;
        feito.recusados << r;
        return feito;
    }

    // A chunk that meets a conflict, or that the server refuses, is rolled back and undone in halves, down to the
    // single groups that refuse, each reported with its reason. (Not a TentaNoPonto: the chunk is a transaction of its
    // own, a missing privilege stops the undo, and a conflict is no database error.)
    Feito desfaz(const QList<qint64>& ordens)
    {
        try {
            return tenta(ordens);
        } catch (const Conflito& conflito) {
            if (ordens.size() == 1)
                return Recusado(recusa(ordens.first(), conflito.recusa));
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroPrivilegio&) {
            throw;
        } catch (const dados::ErroBanco& e) {
            // A trigger or a constraint of the store refused: the group stays as it is, with the reason.
            if (ordens.size() == 1)
                return Recusado(recusa(ordens.first(), Recusa{.motivo = Recusa::Motivo::BancoRecusou, .detalhe = e.motivo()}));
        }
        const qsizetype meio = ordens.size() / 2;
        Feito feito = desfaz(ordens.first(meio));
        feito.soma(desfaz(ordens.sliced(meio)));
        return feito;
    }

private:
    Recusa recusa(qint64 ordem, Recusa r)
    {
        r.ordem = ordem;
        r.codbar = doGrupo(ordem, QStringLiteral("codbar")).texto(0, QStringLiteral("codbar"));
        return r;
    }

    // Column `coluna` of group `ordem`'s journal row.
    dados::Resultado doGrupo(qint64 ordem, const QString& coluna)
    {
        dados::Comando sql(QStringLiteral("select :coluna from :grupos where rodada = :rodada and ordem = :ordem"));
        sql.trecho(QStringLiteral("coluna"), coluna).trecho(QStringLiteral("grupos"), diario::Grupo);
        sql.valor(QStringLiteral("rodada"), rodada_).valor(QStringLiteral("ordem"), ordem);
        return c_.executa(sql);
    }

    Feito tenta(const QList<qint64>& pedidos)
    {
        Feito feito;
        dados::Transacao transacao(c_);
        // As a batch's: each chunk's statements are planned anew, and compiling them costs more than it saves.
        dados::DefineLocal(c_, {{QStringLiteral("jit"), QStringLiteral("off")}});
        const QList<qint64> ordens = pendentes(pedidos, feito);
        if (ordens.isEmpty())
            return feito;
        // Where none of them was undone already, the groups in hand are their range.
        const QVariant lista = porFaixa_ && ordens.size() == pedidos.size() ? QVariant() : QVariant(dados::ListaSql(ordens));
        const GruposEmMao grupos{.rodada = rodada_, .lista = lista, .primeiro = ordens.first(), .ultimo = ordens.last()};
        confereConflitos(grupos, ordens.size());
        devolveProdutos(grupos);
        DevolveCascata(c_, grupos);
        devolveLinhas(grupos);
        tiraCodigosExtras(grupos);
        restauraSobreviventes(grupos);
        marcaDesfeitos(grupos);
        SomaDesfeitos(c_, rodada_, feito.mesclados + feito.simples, feito.mesclados);
        // A simulation's chunk goes back as soon as it is counted: no sale waits on the whole simulation.
        if (!simulacao_)
            transacao.commit();
        return feito;
    }

    // Of the groups asked for, those not undone yet, locked against a second undo running at the same time; the
    // others are counted in `feito`.
    QList<qint64> pendentes(const QList<qint64>& pedidos, Feito& feito)
    {
        // Counted where they are: only the few groups undone already cross, by number.
        dados::Comando sql(QStringLiteral(R"(select count(*) filter (where not desfeito and mesclado) as mesclados,
       count(*) filter (where not desfeito and not mesclado) as simples,
       count(*) filter (where desfeito and mesclado) as ja_desfeitos,
       coalesce(string_agg(ordem::text, ',') filter (where desfeito), '') as desfeitos
  from (select g.ordem, exists (select 1 from :produtos d where d.rodada = g.rodada and d.ordem = g.ordem) as mesclado,
               g.desfeito is not null as desfeito
          from :grupos g
         where :destes
           for update) x)"));
        const GruposEmMao grupos{.rodada = rodada_,
                                 .lista = porFaixa_ ? QVariant() : QVariant(dados::ListaSql(pedidos)),
                                 .primeiro = *std::min_element(pedidos.begin(), pedidos.end()),
                                 .ultimo = *std::max_element(pedidos.begin(), pedidos.end())};
        sql.trecho(QStringLiteral("produtos"), diario::Produto).trecho(QStringLiteral("grupos"), diario::Grupo);
        sql.trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        const dados::Resultado g = c_.executa(sql);
        feito.mesclados += int(g.inteiro(0, QStringLiteral("mesclados")));
        feito.simples += int(g.inteiro(0, QStringLiteral("simples")));
        feito.jaDesfeitos += int(g.inteiro(0, QStringLiteral("ja_desfeitos")));
        QSet<qint64> desfeitos;
        for (const QString& ordem : g.texto(0, QStringLiteral("desfeitos")).split(u',', Qt::SkipEmptyParts))
            desfeitos.insert(ordem.toLongLong());
        QList<qint64> ordens;
        for (const qint64 ordem : pedidos)
            if (!desfeitos.contains(ordem))
                ordens << ordem;
        std::sort(ordens.begin(), ordens.end());
        return ordens;
    }

    // The survivors are locked as their update will lock them (a sale may still add items to them), and must still be
    // there with their barcode and what the run wrote on them; no later run may have journalled them since; the deleted
    // codes must still be free; the extra barcodes as the run wrote them.
    void confereConflitos(const GruposEmMao& grupos, qsizetype quantos)
    {
        // One read locks them and tells whether any is gone or changed; only then is the first one looked for, to name it.
        QStringList mudou{QStringLiteral("p.codbar is distinct from g.codbar")};
        for (const Regras::ColunaSobrevivente& col : escritas())
            mudou << mudouDepois(col);
        dados::Comando lidos(QStringLiteral(R"(select count(*) as presentes, count(*) filter (where mudou) as mudados
  from (select :mudou as mudou
          from :grupos g
          join mercador p on p.cod = g.sobrevivente :anteriores
         where :destes
           for no key update of p) x)"));
        lidos.trecho(QStringLiteral("mudou"), mudou.join(QStringLiteral(" or "))).trecho(QStringLiteral("grupos"), diario::Grupo);
        lidos.trecho(QStringLiteral("anteriores"), anteriores()).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        const dados::Resultado r = peloCodigo(lidos);
        const bool algumMudou = r.inteiro(0, QStringLiteral("presentes")) < quantos || r.inteiro(0, QStringLiteral("mudados")) > 0;
        confereRodadasPosteriores(grupos);
        if (algumMudou)
            confereSobreviventesPresentes(grupos);
        confereCodigosLivres(grupos);
        if (algumMudou)
            confereSobreviventes(grupos);
    }

    // A deleted product's code used again since.
    void confereCodigosLivres(const GruposEmMao& grupos)
    {
        dados::Comando sql(QStringLiteral(R"(select string_agg(p.cod::text, ', ' order by p.cod) as codigos
  from :produtos d
  join mercador p on p.cod = d.cod
 where :destes)"));
        sql.trecho(QStringLiteral("produtos"), diario::Produto).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("d")));
        const dados::Resultado reusados = peloCodigo(sql);
        if (!reusados.nulo(0, QStringLiteral("codigos")))
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::CodigoReusado, .detalhe = reusados.texto(0, QStringLiteral("codigos"))}};
    }

    // A survivor deleted, or given another barcode, since the run.
    void confereSobreviventesPresentes(const GruposEmMao& grupos)
    {
        dados::Comando sql(QStringLiteral(R"(select g.sobrevivente, p.cod is null as apagado, p.codbar
  from :grupos g
  left join mercador p on p.cod = g.sobrevivente
 where :destes
   and (p.cod is null or p.codbar is distinct from g.codbar)
 order by g.ordem
 limit 1)"));
        sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        const dados::Resultado s = c_.executa(sql);
        if (s.linhas() == 0)
            return;
        const qint64 sobrevivente = s.inteiro(0, QStringLiteral("sobrevivente"));
        if (s.booleano(0, QStringLiteral("apagado")))
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::SobreviventeApagado, .sobrevivente = sobrevivente}};
        throw Conflito{.recusa = {.motivo = Recusa::Motivo::SobreviventeMudouCodbar,
                                  .detalhe = s.texto(0, QStringLiteral("codbar")),
                                  .sobrevivente = sobrevivente}};
    }

    // A later run that merged into a survivor of these groups, or merged one of their products away, or changed one,
    // and is not undone: undoing these first would write back what that run found, values the store never had.
    void confereRodadasPosteriores(const GruposEmMao& grupos)
    {
        dados::Comando ha(QStringLiteral("select exists (select 1 from :rodadas where id > :rodada) as ha"));
        ha.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("rodada"), rodada_);
        if (!c_.executa(ha).booleano(0, QStringLiteral("ha")))
            return;
        dados::Comando sql(QStringLiteral(R"(with tocados as (
         select g.sobrevivente as cod from :grupos g where :destesG
          union
         select d.cod from :produtos d where :destesD),
     depois as (
         select g.rodada, g.sobrevivente as cod from :grupos g where g.rodada > :rodada and g.desfeito is null
          union all
         select d.rodada, d.cod
           from :produtos d
           join :grupos g using (rodada, ordem)
          where d.rodada > :rodada and g.desfeito is null)
select max(rodada) as rodada from depois where cod in (select cod from tocados))"));
        sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("produtos"), diario::Produto);
        sql.trecho(QStringLiteral("destesG"), Destes(grupos, QStringLiteral("g")));
        sql.trecho(QStringLiteral("destesD"), Destes(grupos, QStringLiteral("d"))).valor(QStringLiteral("rodada"), rodada_);
        const dados::Resultado r = c_.executa(sql);
        if (!r.nulo(0, QStringLiteral("rodada")))
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::RodadaPosterior, .detalhe = r.texto(0, QStringLiteral("rodada"))}};
    }

    // The survivor columns this run wrote, each with what the journal says it was before (alias a, typed as mercador's).
    QList<Regras::ColunaSobrevivente> escritas() const
    {
        QList<Regras::ColunaSobrevivente> colunas;
        for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
            if (regras_.muda(col))
                colunas << col;
        return colunas;
    }

    // Cast to the column's type without its length or precision: the assignment then checks them, where a cast would
    // cut a value short without a word.
    QString anteriores() const
    {
        QStringList antes;
        for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
            antes << QStringLiteral("g.") + diario::Antes(col.coluna) + QStringLiteral("::")
                    + tiposSobrevivente_.value(col.coluna, QStringLiteral("text")) + QStringLiteral(" as ") + col.coluna;
        return QStringLiteral("cross join lateral (select ") + antes.join(QStringLiteral(", ")) + QStringLiteral(") a");
    }

    static QMap<QString, QString> TiposSobrevivente(ConexaoPg& c)
    {
        QMap<QString, QString> tipos;
        const dados::Resultado r = c.executa(dados::Comando(QStringLiteral(R"(select a.attname, format_type(a.atttypid, null) as tipo
  from pg_attribute a
 where a.attrelid = 'mercador'::regclass and a.attnum > 0 and not a.attisdropped)")));
        for (int i = 0; i < r.linhas(); ++i)
            tipos.insert(r.texto(i, QStringLiteral("attname")), r.texto(i, QStringLiteral("tipo")));
        return tipos;
    }

    // Survivor p's column `col` holds neither what the run wrote nor what it had before (alias a).
    static QString mudouDepois(const Regras::ColunaSobrevivente& col)
    {
        dados::Comando sql(
            QStringLiteral("(a.:c is distinct from :valor and p.:c is distinct from :valor and p.:c is distinct from a.:c)"));
        return sql.trecho(QStringLiteral("c"), col.coluna).trecho(QStringLiteral("valor"), col.valor).texto();
    }

    // A column the run changed that the store has changed again since is the store's to keep: the group is refused.
    void confereSobreviventes(const GruposEmMao& grupos)
    {
        QStringList mudou, qual;
        for (const Regras::ColunaSobrevivente& col : escritas()) {
            const QString c = mudouDepois(col);
            mudou << c;
            qual << QStringLiteral("case when ") + c + QStringLiteral(" then '") + col.coluna + QStringLiteral("' end");
        }
        dados::Comando sql(QStringLiteral(R"(select g.sobrevivente, coalesce(:qual) as coluna
  from :grupos g
  join mercador p on p.cod = g.sobrevivente :anteriores
 where :destes
   and (:mudou)
 order by g.ordem
 limit 1)"));
        sql.trecho(QStringLiteral("qual"), qual.join(QStringLiteral(", "))).trecho(QStringLiteral("grupos"), diario::Grupo);
        sql.trecho(QStringLiteral("anteriores"), anteriores()).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        sql.trecho(QStringLiteral("mudou"), mudou.join(QStringLiteral(" or ")));
        const dados::Resultado r = c_.executa(sql);
        if (r.linhas() > 0)
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::SobreviventeEditado,
                                      .detalhe = r.texto(0, QStringLiteral("coluna")),
                                      .sobrevivente = r.inteiro(0, QStringLiteral("sobrevivente"))}};
    }

    // The deleted products and their price rows come back as they were.
    void devolveProdutos(const GruposEmMao& grupos)
    {
        const dados::Comando destes = Destes(grupos, QStringLiteral("d"));
        DevolveInteiras(c_, regras::loja::Produtos, diario::Produto, destes, QStringLiteral(" order by d.cod"));
        DevolveInteiras(c_, Regras::tabelaPrecos(), diario::Preco, destes, {});
        // Counted rather than trusted: a trigger that gives a product another code as it goes in would leave every
        // row that goes back pointing at nothing.
        dados::Comando sql(QStringLiteral(R"(select string_agg(d.cod::text, ', ' order by d.cod) as codigos
  from :produtos d
 where :destes
   and not exists (select 1 from mercador p where p.cod = d.cod))"));
        sql.trecho(QStringLiteral("produtos"), diario::Produto).trecho(QStringLiteral("destes"), destes);
        const dados::Resultado fora = peloCodigo(sql);
        if (!fora.nulo(0, QStringLiteral("codigos")))
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::BancoRecusou,
                                      .detalhe = QStringLiteral("o banco não devolveu os produtos %1 com o próprio código (um gatilho ou "
                                                                "uma regra de mercador os mudou ou os recusou)")
                                                     .arg(fora.texto(0, QStringLiteral("codigos")))}};
    }

    // Every re-pointed row goes back to its old product; one that no longer points at the survivor is a conflict.
    void devolveLinhas(const GruposEmMao& grupos)
    {
        dados::Comando sql(QStringLiteral(R"(select j.tabela, sum(cardinality(j.codmers)) as linhas, min(j.ordem) as ordem
  from :repontado j
 where :destes
 group by j.tabela
 order by j.tabela)"));
        sql.trecho(QStringLiteral("repontado"), diario::Repontado).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("j")));
        const dados::Resultado tabelas = c_.executa(sql);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString tabela = tabelas.texto(i, QStringLiteral("tabela"));
            const std::optional<QString> nome = TabelaDoDiario(c_, tabela);
            if (!nome)
                throw Conflito{.recusa = {.motivo = Recusa::Motivo::TabelaDesconhecida, .detalhe = tabela}};
            const qint64 esperadas = tabelas.inteiro(i, QStringLiteral("linhas"));
            const qint64 voltaram = volta(*nome, tabela, grupos, esperadas);
            if (voltaram != esperadas)
                throw Conflito{.recusa = {.motivo = Recusa::Motivo::LinhasMudaram,
                                          .detalhe = tabela,
                                          .sobrevivente = sobrevivente(tabelas.inteiro(i, QStringLiteral("ordem"))),
                                          .faltam = esperadas - voltaram,
                                          .esperadas = esperadas}};
        }
    }

    qint64 sobrevivente(qint64 ordem) { return doGrupo(ordem, QStringLiteral("sobrevivente")).inteiro(0, QStringLiteral("sobrevivente")); }

    // Points the groups' journalled rows of table `tabela` (its SQL name; `comoNoDiario` as the journal writes it)
    // back at their old product, only where they still point at their group's survivor; answers how many did.
    qint64 volta(const QString& tabela, const QString& comoNoDiario, const GruposEmMao& grupos, qint64 esperadas)
    {
        const auto linhas = linhas_.constFind(comoNoDiario.toLower());
        if (linhas != linhas_.cend())
            return voltaPorAssinatura(tabela, comoNoDiario, *linhas, grupos, esperadas);
        const Identidade& id = identidade(tabela);
        // Whole rows of an older journal that no longer fit the table were left unhashed: none can be found.
        if (id.juncao.isEmpty())
            return 0;
        if (const std::optional<qint64> voltaram = pelosEnderecos(tabela, comoNoDiario, grupos, esperadas))
            return *voltaram;
        if (const std::optional<qint64> voltaram = pelosPares(tabela, comoNoDiario, grupos, esperadas))
            return *voltaram;
        dados::Comando sql(QStringLiteral(R"(update :tabela t
   set codmer = k.codmer
  from :repontado j
  join :grupos g using (rodada, ordem) :desdobra
 where :destes
   and j.tabela = :comoNoDiario
   and :juncao
   and t.codmer = g.sobrevivente)"));
        sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("repontado"), diario::Repontado);
        sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("desdobra"), id.desdobra);
        sql.trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("j"))).valor(QStringLiteral("comoNoDiario"), comoNoDiario);
        sql.trecho(QStringLiteral("juncao"), id.juncaoK);
        return c_.executa(sql).linhasAfetadas();
    }

    // A table without key: its rows are found by the hash over the columns it had at the run, which must all still be
    // there with their types (one added since is left out of the hash).
    qint64 voltaPorAssinatura(const QString& tabela, const QString& comoNoDiario, const ColunasLinha& colunas, const GruposEmMao& grupos,
                              qint64 esperadas)
    {
        if (const QString mudada = colunaMudada(tabela, colunas); !mudada.isEmpty())
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::ColunaMudou, .detalhe = comoNoDiario, .coluna = mudada}};
        if (const std::optional<qint64> voltaram = pelosEnderecos(tabela, comoNoDiario, grupos, esperadas))
            return *voltaram;
        if (const std::optional<qint64> voltaram = pelosPares(tabela, comoNoDiario, grupos, esperadas))
            return *voltaram;
        dados::Comando sql(
            QStringLiteral("update :tabela t set codmer = p.codmer from :pares where t.ctid = p.linha and t.tableoid = p.fisica"));
        sql.trecho(QStringLiteral("tabela"), tabela);
        sql.trecho(QStringLiteral("pares"), Pares(grupos, PorAssinatura(tabela, comoNoDiario, colunas)));
        return c_.executa(sql).linhasAfetadas();
    }

    // How the rows of a table journalled by hash over `colunas` pair with the journal's re-pointed rows.
    static Pareamento PorAssinatura(const QString& tabela, const QString& comoNoDiario, const ColunasLinha& colunas)
    {
        return {.tabela = tabela,
                .doDiario = diario::Repontado,
                .desdobra = DesdobraAssinaturas(QStringLiteral("j"), colunas),
                .comoNoDiario = comoNoDiario,
                .chave = QStringLiteral("k.h"),
                .codmer = QStringLiteral("k.codmer"),
                .linha = Assinatura(colunas, QStringLiteral("x"))};
    }

    // The chunk's rows of a table paired before the chunks, moved by address where each still points at its survivor
    // and still reads as journalled (its key, or its hash); none where any does not (a row changed since the pairs
    // were read: the chunk then pairs its rows anew, as they stand), nor for a table not paired before.
    std::optional<qint64> pelosPares(const QString& tabela, const QString& comoNoDiario, const GruposEmMao& grupos, qint64 esperadas)
    {
        const auto identifica = adiantadas_.constFind(comoNoDiario);
        if (identifica == adiantadas_.cend())
            return std::nullopt;
        dados::Comando destes(QStringLiteral(":destes and p.tabela = :comoNoDiario"));
        destes.trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("p"))).valor(QStringLiteral("comoNoDiario"), comoNoDiario);
        dados::Comando enderecos(QStringLiteral("select p.linha from :pares p where :destes"));
        enderecos.trecho(QStringLiteral("pares"), ParesAdiantados).trecho(QStringLiteral("destes"), destes);
        dados::Comando sql(QStringLiteral(R"(update :tabela t
   set codmer = p.codmer
  from :pares p
 where :destes
   and t.ctid = p.linha
   and t.tableoid = p.fisica
   and t.codmer = p.sobrevivente
   and :identifica = p.chave:lista)"));
        sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("pares"), ParesAdiantados);
        sql.trecho(QStringLiteral("destes"), destes).trecho(QStringLiteral("identifica"), *identifica);
        sql.trecho(QStringLiteral("lista"), ListaDeEnderecos(enderecos));
        return porEndereco(sql, esperadas);
    }

    // The chunk's rows of a table moved at the addresses the run left them at, where each is still the very version the
    // run wrote (the same file of the table, the same transaction), which points at its survivor: any change since is
    // a newer version; none where any is not (a row updated since, a table rewritten: the chunk then pairs its rows as
    // they stand), nor for a run that kept no addresses.
    std::optional<qint64> pelosEnderecos(const QString& tabela, const QString& comoNoDiario, const GruposEmMao& grupos, qint64 esperadas)
    {
        if (!enderecos_)
            return std::nullopt;
        // Read in the order of the addresses: the table is then visited, and its index written, in the order it was written.
        // Only the table's own rows: the addresses are of its file, and a table inheriting from it repeats them.
        dados::Comando enderecos(QStringLiteral(R"(select j.transacao, k.*
  from :repontado j
 cross join lateral unnest(j.codmers, j.linhas) as k(codmer, endereco)
 where :destes
   and j.tabela = :comoNoDiario
   and j.arquivo = pg_relation_filenode(:tabela::regclass)
 order by k.endereco)"));
        enderecos.trecho(QStringLiteral("repontado"), diario::Repontado)
            .trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("j")));
        enderecos.valor(QStringLiteral("comoNoDiario"), comoNoDiario).valor(QStringLiteral("tabela"), tabela);
        dados::Comando lista(QStringLiteral("select e.endereco from (:enderecos) e"));
        lista.trecho(QStringLiteral("enderecos"), enderecos);
        dados::Comando sql(QStringLiteral(R"(update only :tabela t
   set codmer = k.codmer
  from (:enderecos offset 0) k
 where t.ctid = k.endereco
   and t.xmin = k.transacao:lista)"));
        sql.trecho(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("enderecos"), enderecos);
        sql.trecho(QStringLiteral("lista"), ListaDeEnderecos(lista));
        return porEndereco(sql, esperadas);
    }

    // For a server that cannot look a row up at an address another row gives: the statement's rows fetched by the
    // list of their addresses that `enderecos` reads, for the join to match in order.
    dados::Comando ListaDeEnderecos(const dados::Comando& enderecos) const
    {
        if (c_.servidor().juntaPorEndereco())
            return dados::Comando(QString());
        dados::Comando sql(QStringLiteral(" and t.ctid = any(array(:enderecos))"));
        return sql.trecho(QStringLiteral("enderecos"), enderecos);
    }

    // Runs `atualizacao`, which moves rows found by address, and keeps it only if it moved all `esperadas`.
    std::optional<qint64> porEndereco(const dados::Comando& atualizacao, qint64 esperadas)
    {
        dados::PontoDeSalvamento ponto(c_);
        // Each row is looked up at its address: hashed or merged on it, the join would read the whole table. A
        // server before 12 fetches them by their list and merges the two in the addresses' order.
        std::optional<dados::Resultado> r;
        if (c_.servidor().juntaPorEndereco())
            r = SoPorBusca(c_, atualizacao);
        else
            dados::ComAjustes(c_, c_.servidor().enderecosOrdenados(), [&] { r = c_.executa(atualizacao); });
        const qint64 voltaram = r->linhasAfetadas();
        if (voltaram != esperadas)
            return std::nullopt;
        ponto.libera();
        return voltaram;
    }

    // A column of `tabela`'s hash dropped or retyped since the run; empty: none.
    QString colunaMudada(const QString& tabela, const ColunasLinha& colunas)
    {
        auto mudada = mudadas_.constFind(tabela);
        if (mudada == mudadas_.cend())
            mudada = mudadas_.insert(tabela, ColunaMudada(colunas, ColunasDaLinha(c_, tabela)));
        return *mudada;
    }

public:
    // Before the chunks of a whole run that kept no addresses (written by an older version), its re-pointed rows are
    // paired with the journal in one read of each table, by key or by hash, and kept by address in a temporary table: a
    // chunk then moves its rows by address instead of finding them again (a scan per chunk of a table without key, an
    // index probe per row of one with a key). One barcode's groups, a role without temporary tables, or a table changed
    // since, are paired chunk by chunk.
    void adiantaPares()
    {
        if (!porFaixa_)
            return;
        // Not a TentaNoPonto: no transaction is open here (the temporary table is made outside the read's), so
        // there is no savepoint to go back to; a refusal only drops the shortcut.
        try {
            adianta();
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
            // Only a shortcut: without it, every chunk pairs its own rows.
            adiantadas_.clear();
        }
    }

private:
    // The range of the run's groups not undone; none when the run needs no pairing or the role may not keep it.
    std::optional<GruposEmMao> aAdiantar()
    {
        // A run that kept its rows' addresses needs no pairing.
        if (enderecos_)
            return std::nullopt;
        if (!c_.executa(dados::Comando(QStringLiteral("select has_database_privilege(current_database(), 'TEMPORARY') as pode")))
                 .booleano(0, QStringLiteral("pode")))
            return std::nullopt;
        dados::Comando sql(QStringLiteral(R"(select min(ordem) as primeiro, max(ordem) as ultimo
  from :grupos
 where rodada = :rodada and desfeito is null)"));
        sql.trecho(QStringLiteral("grupos"), diario::Grupo).valor(QStringLiteral("rodada"), rodada_);
        const dados::Resultado faixa = c_.executa(sql);
        if (faixa.nulo(0, QStringLiteral("primeiro")))
            return std::nullopt;
        return GruposEmMao{.rodada = rodada_,
                           .primeiro = faixa.inteiro(0, QStringLiteral("primeiro")),
                           .ultimo = faixa.inteiro(0, QStringLiteral("ultimo"))};
    }

    void adianta()
    {
        const std::optional<GruposEmMao> grupos = aAdiantar();
        if (!grupos)
            return;
        // Made anew for each undo: a block-range index sums up only the blocks written before it.
        dados::Comando cria(QStringLiteral(R"(drop table if exists :pares;
create temporary table :pares (rodada integer, tabela text, ordem bigint, linha tid, codmer bigint, sobrevivente bigint, chave text, fisica oid))"));
        c_.executaScript(cria.trecho(QStringLiteral("pares"), ParesAdiantados).texto());
        // A read: it locks nothing, and a row changed before a chunk reaches it is found then. The pairing sorts a whole
        // table's rows of survivors; spilled to disk, it would cost more than the scan.
        dados::Transacao leitura(c_);
        c_.executa(dados::Comando(QStringLiteral("set local work_mem = '256MB'")));
        dados::Comando sql(QStringLiteral("select distinct tabela from :repontado where rodada = :rodada"));
        sql.trecho(QStringLiteral("repontado"), diario::Repontado).valor(QStringLiteral("rodada"), rodada_);
        const dados::Resultado tabelas = c_.executa(sql);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString comoNoDiario = tabelas.texto(i, QStringLiteral("tabela"));
            if (const std::optional<QString> nome = TabelaDoDiario(c_, comoNoDiario))
                adiantaTabela(*nome, comoNoDiario, *grupos);
        }
        // Written a table at a time in the groups' order, the pairs are found by a block-range index, cheap to build
        // on a temporary table that may be larger than the session's memory for them.
        dados::Comando indice(
            QStringLiteral(R"(create index mesclagem_pares_grupo on :pares using brin (tabela, ordem) with (pages_per_range = 16);
analyze :pares (tabela, ordem))"));
        c_.executaScript(indice.trecho(QStringLiteral("pares"), ParesAdiantados).texto());
        leitura.commit();
    }

    // Table `nome`'s re-pointed rows of the groups `grupos` paired by key or by hash into the temporary table;
    // none for a table whose hash lost a column, or whose key an older journal's rows no longer fit.
    void adiantaTabela(const QString& nome, const QString& comoNoDiario, const GruposEmMao& grupos)
    {
        QString identifica;
        const auto linhas = linhas_.constFind(comoNoDiario.toLower());
        if (linhas != linhas_.cend()) {
            if (!colunaMudada(nome, *linhas).isEmpty())
                return;
            identifica = Assinatura(*linhas, QStringLiteral("t")) + QStringLiteral("::text");
            dados::Comando sql(QStringLiteral(R"(insert into :adiantados
select :rodada::integer, :comoNoDiario::text, p.ordem, p.linha, p.codmer, p.sobrevivente, p.chave::text, p.fisica
  from :pares
 order by p.ordem)"));
            sql.trecho(QStringLiteral("adiantados"), ParesAdiantados).valor(QStringLiteral("rodada"), rodada_);
            sql.valor(QStringLiteral("comoNoDiario"), comoNoDiario);
            sql.trecho(QStringLiteral("pares"), Pares(grupos, PorAssinatura(nome, comoNoDiario, *linhas)));
            c_.executa(sql);
        } else {
            const Identidade& id = identidade(nome);
            if (id.juncao.isEmpty())
                return;
            QStringList chave;
            for (const ColunaChave& col : id.colunas)
                chave << QStringLiteral("t.") + col.identificador;
            identifica = QStringLiteral("row(") + chave.join(QStringLiteral(", ")) + QStringLiteral(")::text");
            dados::Comando sql(QStringLiteral(R"(insert into :adiantados
select :rodada::integer, :comoNoDiario::text, j.ordem, t.ctid, k.codmer, g.sobrevivente, :identifica, t.tableoid
  from :repontado j
  join :grupos g using (rodada, ordem) :desdobra
  join :tabela t on :juncao
 where :emMao
   and t.codmer = g.sobrevivente
 order by j.ordem)"));
            sql.trecho(QStringLiteral("adiantados"), ParesAdiantados).valor(QStringLiteral("rodada"), rodada_);
            sql.valor(QStringLiteral("comoNoDiario"), comoNoDiario).trecho(QStringLiteral("identifica"), identifica);
            sql.trecho(QStringLiteral("repontado"), diario::Repontado).trecho(QStringLiteral("grupos"), diario::Grupo);
            sql.trecho(QStringLiteral("desdobra"), id.desdobra).trecho(QStringLiteral("tabela"), nome);
            sql.trecho(QStringLiteral("juncao"), id.juncaoK).trecho(QStringLiteral("emMao"), EmAmbas(grupos, comoNoDiario));
            c_.executa(sql);
        }
        adiantadas_.insert(comoNoDiario, identifica);
    }

    // The extra barcodes the run added go; one deleted or moved since is simply no longer there to remove. One that still
    // belongs to the survivor but no longer reads as a merged-away code, nor as the written form of a merged-away
    // product's barcode (an equivalent group's), was edited by the store: it is not the run's to
    // delete, and its group is refused. (Rows of a mercodbar without key are matched whole, so an edited one is simply
    // not there to delete.)
    void tiraCodigosExtras(const GruposEmMao& grupos)
    {
        const Identidade& extras = identidade(QStringLiteral("mercodbar"));
        if (extras.juncao.isEmpty()) {
            // Before 12 a join on the address reads the whole table for each pair: the pairs are read once, their rows
            // fetched by the list of addresses and matched in order.
            const bool busca = c_.servidor().juntaPorEndereco();
            dados::Comando sql(busca
                                   ? QStringLiteral("delete from mercodbar t using :pares where t.ctid = p.linha and t.tableoid = p.fisica")
                                   : QStringLiteral(R"(with p as (select * from :pares)
delete from mercodbar t
 using p
 where t.ctid = p.linha
   and t.tableoid = p.fisica
   and t.ctid = any(array(select p.linha from p)))"));
            sql.trecho(QStringLiteral("pares"),
                       Pares(grupos,
                             {.tabela = QStringLiteral("mercodbar"),
                              .doDiario = diario::CodigoExtra,
                              .chave = QStringLiteral("j.chave"),
                              .codmer = QStringLiteral("null::bigint"),
                              .linha = QStringLiteral("to_jsonb(x)")}));
            if (busca)
                c_.executa(sql);
            else
                dados::ComAjustes(c_, c_.servidor().enderecosOrdenados(), [&] { c_.executa(sql); });
            return;
        }
        dados::Comando sql(QStringLiteral(R"(with d as (
         delete from mercodbar t
          using :extras j
           join :grupos g using (rodada, ordem)
          where :destes
            and :juncao
            and t.codmer = g.sobrevivente
      returning j.rodada, j.ordem, g.sobrevivente, t.codbar)
select d.sobrevivente, d.codbar
  from d
 where not exists (select 1
                     from :produtos p
                    where p.rodada = d.rodada and p.ordem = d.ordem and (:codigoExtra = d.codbar or :digitos = d.codbar))
 order by d.ordem
 limit 1)"));
        sql.trecho(QStringLiteral("extras"), diario::CodigoExtra).trecho(QStringLiteral("grupos"), diario::Grupo);
        sql.trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("j"))).trecho(QStringLiteral("juncao"), extras.juncao);
        sql.trecho(QStringLiteral("produtos"), diario::Produto);
        sql.trecho(QStringLiteral("codigoExtra"), Regras::codigoExtra(QStringLiteral("p.cod")));
        sql.trecho(QStringLiteral("digitos"), Regras::digitosGtin(QStringLiteral("(p.linha->>'codbar')")));
        const dados::Resultado editado = c_.executa(sql);
        if (editado.linhas() > 0)
            throw Conflito{.recusa = {.motivo = Recusa::Motivo::CodigoExtraEditado,
                                      .detalhe = editado.texto(0, QStringLiteral("codbar")),
                                      .sobrevivente = editado.inteiro(0, QStringLiteral("sobrevivente"))}};
    }

    // Each column the run wrote gets its journalled value back where it still holds what the run wrote (a value the
    // store wrote since was refused above, or is the old one already); a column the run did not write is the store's.
    void restauraSobreviventes(const GruposEmMao& grupos)
    {
        QStringList atribuicoes;
        for (const Regras::ColunaSobrevivente& col : escritas()) {
            dados::Comando atribuicao(QStringLiteral(":c = case when p.:c is not distinct from :valor then a.:c else p.:c end"));
            atribuicoes << atribuicao.trecho(QStringLiteral("c"), col.coluna).trecho(QStringLiteral("valor"), col.valor).texto();
        }
        dados::Comando sql(QStringLiteral(R"(update mercador p
   set :atribuicoes
  from :grupos g :anteriores
 where :destes
   and p.cod = g.sobrevivente)"));
        sql.trecho(QStringLiteral("atribuicoes"), atribuicoes.join(QStringLiteral(", "))).trecho(QStringLiteral("grupos"), diario::Grupo);
        sql.trecho(QStringLiteral("anteriores"), anteriores()).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        peloCodigo(sql);
    }

    // A statement that joins the chunk's groups to their products in mercador. A chunk is a small part of the store:
    // each product is reached by mercador's code, where an index has it; hashed instead, the join would read the whole of
    // mercador for every chunk.
    dados::Resultado peloCodigo(const dados::Comando& sql)
    {
        if (!codigoIndexado_)
            codigoIndexado_
                = c_.executa(Regras::consultaIndice(regras::loja::Produtos, QStringLiteral("cod"))).booleano(0, QStringLiteral("indexada"));
        if (!*codigoIndexado_)
            return c_.executa(sql);
        dados::PontoDeSalvamento ponto(c_);
        dados::Resultado r = SoPorBusca(c_, sql);
        ponto.libera();
        return r;
    }

    void marcaDesfeitos(const GruposEmMao& grupos)
    {
        dados::Comando sql(QStringLiteral("update :grupos g set desfeito = clock_timestamp(), desfeito_por = current_user where :destes"));
        sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("destes"), Destes(grupos, QStringLiteral("g")));
        c_.executa(sql);
    }

    const Identidade& identidade(const QString& tabela)
    {
        auto it = identidades_.find(tabela);
        if (it == identidades_.end())
            it = identidades_.insert(tabela, IdentidadeDe(c_, tabela));
        return *it;
    }

    ConexaoPg& c_;
    const qint64 rodada_;
    const bool simulacao_;
    const bool porFaixa_;
    const Regras regras_;
    QMap<QString, Identidade> identidades_;
    const QMap<QString, ColunasLinha> linhas_; // the tables the run journalled by hash
    const bool enderecos_; // the run kept where it left each re-pointed row
    const QMap<QString, QString> tiposSobrevivente_; // mercador's column -> its type
    std::optional<bool> codigoIndexado_; // mercador's code has an index; asked once
    QMap<QString, QString> mudadas_; // table -> a column of its hash dropped or retyped since; empty: none
    // Tables (as the journal names them) whose rows were paired before the chunks -> how a row reads as journalled.
    QMap<QString, QString> adiantadas_;
};

// A run whose lock another session holds is still going: undoing it now would race its batches.
void ConfereRodadaParada(ConexaoPg& c, qint64 rodada)
{
    if (c.executa(NaTrava(QStringLiteral("select pg_try_advisory_lock(:trava) as livre"), rodada)).booleano(0, QStringLiteral("livre"))) {
        c.executa(NaTrava(QStringLiteral("select pg_advisory_unlock(:trava)"), rodada));
        return;
    }
    throw dados::ErroBanco(QStringLiteral("Não dá para desfazer agora: a execução %1 ainda está em andamento (em outro computador ou "
                                          "em outra janela). Espere ela terminar, ou pare-a, e tente de novo; nada foi alterado.")
                               .arg(rodada));
}

// The barcode asked for (null: every group), as a statement's value.
QVariant Filtro(const QString& codbar) { return codbar.isEmpty() ? QVariant() : QVariant(codbar); }

// How many groups the undo goes through; refuses a run, or a barcode, the journal does not hold, and a run still going.
int GruposADesfazer(ConexaoPg& c, qint64 rodada, const QString& codbar)
{
    if (!ExisteDiario(c))
        throw dados::ErroBanco(
            QStringLiteral("Este banco não tem diário de mesclagens: nenhuma execução foi gravada com diário, nada a desfazer."));
    dados::Comando rodadas(QStringLiteral("select count(*) as rodadas from :rodadas where id = :rodada"));
    rodadas.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("rodada"), rodada);
    if (c.executa(rodadas).inteiro(0, QStringLiteral("rodadas")) == 0)
        throw dados::ErroBanco(QStringLiteral("A execução %1 não está no diário deste banco. Veja as execuções com --diario.").arg(rodada));
    ConfereRodadaParada(c, rodada);
    dados::Comando grupos(
        QStringLiteral("select count(*) as grupos from :grupos where rodada = :rodada and (:codbar::text is null or codbar = :codbar)"));
    grupos.trecho(QStringLiteral("grupos"), diario::Grupo).valor(QStringLiteral("rodada"), rodada);
    grupos.valor(QStringLiteral("codbar"), Filtro(codbar));
    const int total = int(c.executa(grupos).inteiro(0, QStringLiteral("grupos")));
    if (total == 0 && !codbar.isEmpty())
        throw dados::ErroBanco(
            QStringLiteral("O código de barras \"%1\" não foi mesclado na execução %2. Veja os grupos dela com --diario.")
                .arg(codbar, QString::number(rodada)));
    return total;
}

// The check after an undo, over `grupos` of the run (all: none given); stopped or cut off, it says that the undo itself
// is whole.
ResultadoVerificacao VerificaDepois(ConexaoPg& c, qint64 rodada, const std::optional<QList<qint64>>& grupos)
{
    ResultadoVerificacao v;
    try {
        v = Verifica(c, rodada, grupos);
    } catch (const dados::ErroInterrompido&) {
        v.motivo = QStringLiteral("o desfazimento terminou; a verificação foi interrompida a pedido");
    } catch (const dados::ErroAmbiente& e) {
        v.motivo = QStringLiteral("o desfazimento terminou; a verificação parou: ") + e.motivo();
    }
    return v;
}

// The next chunk of the groups to undo, in reverse order: at most `quantos` of those before group `antesDe`.
QList<qint64> ProximoPedaco(ConexaoPg& c, qint64 rodada, const QString& codbar, qint64 antesDe, int quantos)
{
    dados::Comando sql(QStringLiteral(R"(select ordem
  from :grupos
 where rodada = :rodada and (:codbar::text is null or codbar = :codbar) and ordem < :antesDe
 order by ordem desc
 limit :quantos)"));
    sql.trecho(QStringLiteral("grupos"), diario::Grupo).valor(QStringLiteral("rodada"), rodada);
    sql.valor(QStringLiteral("codbar"), Filtro(codbar)).valor(QStringLiteral("antesDe"), antesDe).valor(QStringLiteral("quantos"), quantos);
    const dados::Resultado r = c.executa(sql);
    QList<qint64> ordens;
    for (int i = 0; i < r.linhas(); ++i)
        ordens << r.inteiro(i, QStringLiteral("ordem"));
    return ordens;
}

// The chunks one after the other, each sized from how long the last ones took, until every group is read or `parar`
// says to stop between two of them.
struct Andamento {
    Desfazimento::Feito feito;
    int lidos = 0;
    bool interrompido = false;
    // One barcode's undo is checked over its own groups only.
    std::optional<QList<qint64>> tocados;
};

Andamento PorPedacos(ConexaoPg& c, Desfazimento& desfazimento, qint64 rodada, const QString& codbar, int total,
                     const std::function<void(int, int)>& andamento, const std::function<bool()>& parar)
{
    Andamento a;
    if (!codbar.isEmpty())
        a.tocados.emplace();
    OpcoesMesclagem limites;
    limites.tamanhoLote = GruposPorLeituraMax;
    limites.limiteLoteMs = EsperaVendaMs;
    TamanhoLote porLeitura(limites);
    // Reverse order: the last group merged is the first undone. Once all are read, nothing more is asked of the
    // server before the check.
    qint64 antesDe = std::numeric_limits<qint64>::max();
    while (a.lidos < total) {
        // Between two chunks nothing is open: a stop here leaves every chunk whole or untouched.
        if (parar && parar()) {
            a.interrompido = true;
            break;
        }
        const QList<qint64> ordens = ProximoPedaco(c, rodada, codbar, antesDe, porLeitura.tamanho());
        if (ordens.isEmpty())
            break;
        antesDe = ordens.last();
        if (a.tocados)
            *a.tocados += ordens;
        QElapsedTimer relogio;
        relogio.start();
        const Desfazimento::Feito deste = desfazimento.desfaz(ordens);
        a.feito.soma(deste);
        // A chunk split over conflicts, or the last and shorter one, tells nothing of how long a whole one takes.
        if (deste.recusados.isEmpty() && ordens.size() == porLeitura.tamanho())
            porLeitura.ajusta(relogio.elapsed(), relogio.elapsed());
        a.lidos += int(ordens.size());
        if (andamento)
            andamento(a.lidos, total);
    }
    return a;
}

} // namespace

void SeguraRodada(ConexaoPg& c, qint64 rodada) { c.executa(NaTrava(QStringLiteral("select pg_advisory_lock(:trava)"), rodada)); }

void SoltaRodada(ConexaoPg& c, qint64 rodada) noexcept
{
    try {
        const dados::Comando sql = NaTrava(QStringLiteral("select pg_advisory_unlock(:trava)"), rodada);
        c.registra(sql.texto(), sql.parametros());
    } catch (...) {
        // The connection is gone, and the lock with it.
    }
}

ResultadoDesfazer Desfaz(ConexaoPg& c, qint64 rodada, const QString& codbar, const std::function<void(int, int)>& andamento, bool simulacao,
                         const std::function<bool()>& parar)
{
    ResultadoDesfazer resultado;
    resultado.rodada = rodada;
    resultado.codbar = codbar;
    const int total = GruposADesfazer(c, rodada, codbar);
    resultado.total = total;
    PreparaPlanos(c);
    Desfazimento desfazimento(c, rodada, simulacao, codbar.isEmpty());
    desfazimento.adiantaPares();
    const Andamento feito = PorPedacos(c, desfazimento, rodada, codbar, total, andamento, parar);
    resultado.desfeitos = feito.feito.mesclados;
    resultado.simples = feito.feito.simples;
    resultado.jaDesfeitos = feito.feito.jaDesfeitos;
    resultado.recusados = feito.feito.recusados;
    resultado.lidos = feito.lidos;
    resultado.interrompido = feito.interrompido;
    if (resultado.interrompido) {
        // The check reads the whole run: the stop was asked so as not to wait for it. The history says it was not made.
        resultado.verificacao.motivo = VerificacaoDesfazimentoInterrompido;
        if (!simulacao)
            GravaVerificacao(c, rodada, resultado.verificacao);
    } else if (!simulacao) {
        resultado.verificacao = VerificaDepois(c, rodada, feito.tocados);
        GravaVerificacao(c, rodada, resultado.verificacao);
    }
    return resultado;
}

} // namespace diario
