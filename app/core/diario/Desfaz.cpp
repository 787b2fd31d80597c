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
using dados::Parametros;

namespace diario {

namespace {

// A chunk holds its survivors and rows until it commits, so it is sized, as the run's batches are, from how long the
// last chunks took, to end within about a second; fewer, larger chunks repeat less of the work each one does once. At
// most this many groups in one: a run of a million single products is never held whole. A conflict halves the chunk
// down to the groups in conflict.
constexpr int GruposPorLeituraMax = 100000;
constexpr int EsperaVendaMs = 1000;

// The run's lock: the journal's run table names the kind, $1 the run.
QString ChaveTrava() { return QStringLiteral("hashtext('%1'), $1::integer").arg(diario::Rodada); }

// The SQL name of a table the journal names, quoted, or none for a table the tool does not re-point: the journal is
// data that a role other than the one undoing may have written, and never becomes a statement. A table the catalog
// shows pointing at products would be accepted here too.
std::optional<QString> TabelaDoDiario(ConexaoPg&, const QString& nome)
{
    for (const QString& t : Regras::tabelasItens())
        if (t.compare(nome, Qt::CaseInsensitive) == 0)
            return Identificador(t.toLower());
    return std::nullopt;
}

// A group that cannot be undone as things stand: its transaction is rolled back and the reason reported.
struct Conflito {
    Recusa recusa;
};

// The groups in hand, in the journal table aliased `alias`.
QString Destes(const QString& alias = {}) { return diario::GruposEmMao(alias); }

// The rows of `tabela` journalled in `doDiario` (alias j, its rows unfolded by `desdobra` into rows `chave` with old code
// `codmer`) for the groups in hand of run $1 (narrowed by `filtro`), paired one to one with the table's rows pointing at
// their group's survivor, which `linha` names as the journal does (alias x), for a table without primary key: equal
// rows are interchangeable, so the n-th journal row of a content takes the n-th table row of that content. Only the
// rows of survivors the journal holds rows of in this table are named and hashed, and the groups are read by their
// range. Yields (linha = ctid, fisica = tableoid, codmer, ordem, sobrevivente, chave): an address names a row only
// within its own table, and a partitioned or inherited table's scan reads several.
QString Pares(const QString& tabela, const QString& doDiario, const QString& desdobra, const QString& filtro, const QString& chave,
              const QString& codmer, const QString& linha)
{
    const QString grupos = QStringLiteral("%1 j join %2 g using (rodada, ordem) where %3 and %4%5")
                               .arg(doDiario, diario::Grupo, Destes(QStringLiteral("j.")), Destes(QStringLiteral("g.")), filtro);
    return QStringLiteral("(select a.linha, a.fisica, j.codmer, j.ordem, a.produto as sobrevivente, a.chave from"
                          " (select linha, fisica, produto, chave, row_number() over (partition by produto, chave order by fisica, linha) n"
                          "  from (select x.ctid as linha, x.tableoid as fisica, x.codmer as produto, %1 as chave from %2 x"
                          "   where x.codmer in (select g.sobrevivente from %3)) x) a"
                          " join (select j.ordem, g.sobrevivente as produto, %4 as chave, %5 as codmer,"
                          "   row_number() over (partition by g.sobrevivente, %4 order by %5)"
                          "  n from %6 j %7 join %8 g using (rodada, ordem) where %9 and %10%11) j"
                          " on j.produto = a.produto and j.chave = a.chave and j.n = a.n) p")
        .arg(linha, tabela, grupos, chave, codmer, doDiario, desdobra, diario::Grupo, Destes(QStringLiteral("j.")))
        .arg(Destes(QStringLiteral("g.")), filtro);
}

// `sql` with each row of its joins reached by a lookup (an address, a key): hashed or merged instead, a join would read
// a whole table for a few of its rows, and a cache of lookups that never repeat only costs. These are off for this one
// statement; one that fails leaves them off until the caller's savepoint is rolled back.
dados::Resultado SoPorBusca(ConexaoPg& c, const QString& sql, const Parametros& p)
{
    std::optional<dados::Resultado> r;
    dados::ComAjustes(c,
                      {{QStringLiteral("enable_hashjoin"), QStringLiteral("off")},
                       {QStringLiteral("enable_mergejoin"), QStringLiteral("off")},
                       {QStringLiteral("enable_memoize"), QStringLiteral("off")}},
                      [&] { r = c.executa(sql, p); });
    return *r;
}

// The re-pointed rows of a whole run, paired with the journal before its chunks, by address.
const QString ParesAdiantados = QStringLiteral("pg_temp.mesclagem_pares");

// What a run changed of its groups' survivors, from its options as journalled.
OpcoesMesclagem OpcoesDaRodada(ConexaoPg& c, qint64 rodada)
{
    const dados::Resultado r
        = c.executa(QStringLiteral("select tirar_cores, tirar_tamanhos from %1 where id = $1").arg(diario::Rodada), {rodada});
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = r.booleano(0, QStringLiteral("tirar_cores"));
    opcoes.tirarTamanhos = r.booleano(0, QStringLiteral("tirar_tamanhos"));
    return opcoes;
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
          enderecos_(c.executa(QStringLiteral("select exists (select 1 from %1 where rodada = $1 and arquivo is not null) as tem")
                                   .arg(diario::Repontado),
                               {rodada})
                         .booleano(0, QStringLiteral("tem"))),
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
    // single groups that refuse, each reported with its reason.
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
                return Recusado(recusa(ordens.first(), Recusa{{}, 0, Recusa::Motivo::BancoRecusou, e.motivo()}));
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
        r.codbar = c_.executa(QStringLiteral("select codbar from %1 where rodada = $1 and ordem = $2").arg(diario::Grupo), {rodada_, ordem})
                       .texto(0, QStringLiteral("codbar"));
        return r;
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
        const Parametros grupos = {rodada_, lista, ordens.first(), ordens.last()};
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
        const dados::Resultado g = c_.executa(
            QStringLiteral("select count(*) filter (where not desfeito and mesclado) as mesclados,"
                           " count(*) filter (where not desfeito and not mesclado) as simples,"
                           " count(*) filter (where desfeito and mesclado) as ja_desfeitos,"
                           " coalesce(string_agg(ordem::text, ',') filter (where desfeito), '') as desfeitos from"
                           " (select g.ordem, exists (select 1 from %1 d where d.rodada = g.rodada and d.ordem = g.ordem) as mesclado,"
                           " g.desfeito is not null as desfeito from %2 g where %3 for update) x")
                .arg(diario::Produto, diario::Grupo, Destes(QStringLiteral("g."))),
            {rodada_, porFaixa_ ? QVariant() : QVariant(dados::ListaSql(pedidos)), *std::min_element(pedidos.begin(), pedidos.end()),
             *std::max_element(pedidos.begin(), pedidos.end())});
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
    void confereConflitos(const Parametros& grupos, qsizetype quantos)
    {
        // One read locks them and tells whether any is gone or changed; only then is the first one looked for, to name it.
        QStringList mudou{QStringLiteral("p.codbar is distinct from g.codbar")};
        for (const Regras::ColunaSobrevivente& col : escritas())
            mudou << mudouDepois(col);
        const dados::Resultado lidos
            = peloCodigo(QStringLiteral("select count(*) as presentes, count(*) filter (where mudou) as mudados from (select %1 as mudou"
                                        " from %2 g join mercador p on p.cod = g.sobrevivente %3 where %4 for no key update of p) x")
                             .arg(mudou.join(QStringLiteral(" or ")), diario::Grupo, anteriores(), Destes(QStringLiteral("g."))),
                         grupos);
        const bool algumMudou = lidos.inteiro(0, QStringLiteral("presentes")) < quantos || lidos.inteiro(0, QStringLiteral("mudados")) > 0;
        confereRodadasPosteriores(grupos);
        if (algumMudou)
            confereSobreviventesPresentes(grupos);
        const dados::Resultado reusados = peloCodigo(
            QStringLiteral("select string_agg(p.cod::text, ', ' order by p.cod) as codigos from %1 d join mercador p on p.cod = d.cod"
                           " where %2")
                .arg(diario::Produto, Destes(QStringLiteral("d."))),
            grupos);
        if (!reusados.nulo(0, QStringLiteral("codigos")))
            throw Conflito{{{}, 0, Recusa::Motivo::CodigoReusado, reusados.texto(0, QStringLiteral("codigos"))}};
        if (algumMudou)
            confereSobreviventes(grupos);
    }

    // A survivor deleted, or given another barcode, since the run.
    void confereSobreviventesPresentes(const Parametros& grupos)
    {
        const dados::Resultado s = c_.executa(
            QStringLiteral(
                "select g.sobrevivente, p.cod is null as apagado, p.codbar from %1 g left join mercador p on p.cod = g.sobrevivente"
                " where %2 and (p.cod is null or p.codbar is distinct from g.codbar) order by g.ordem limit 1")
                .arg(diario::Grupo, Destes(QStringLiteral("g."))),
            grupos);
        if (s.linhas() > 0) {
            const qint64 sobrevivente = s.inteiro(0, QStringLiteral("sobrevivente"));
            if (s.booleano(0, QStringLiteral("apagado")))
                throw Conflito{{{}, 0, Recusa::Motivo::SobreviventeApagado, {}, sobrevivente}};
            throw Conflito{{{}, 0, Recusa::Motivo::SobreviventeMudouCodbar, s.texto(0, QStringLiteral("codbar")), sobrevivente}};
        }
    }

    // A later run that merged into a survivor of these groups, or merged one of their products away, or changed one,
    // and is not undone: undoing these first would write back what that run found, values the store never had.
    void confereRodadasPosteriores(const Parametros& grupos)
    {
        if (!c_.executa(QStringLiteral("select exists (select 1 from %1 where id > $1) as ha").arg(diario::Rodada), {rodada_})
                 .booleano(0, QStringLiteral("ha")))
            return;
        const dados::Resultado r = c_.executa(
            QStringLiteral("with tocados as (select g.sobrevivente as cod from %1 g where %3"
                           " union select d.cod from %2 d where %4),"
                           " depois as (select g.rodada, g.sobrevivente as cod from %1 g where g.rodada > $1 and g.desfeito is null"
                           " union all select d.rodada, d.cod from %2 d join %1 g using (rodada, ordem)"
                           " where d.rodada > $1 and g.desfeito is null)"
                           " select max(rodada) as rodada from depois where cod in (select cod from tocados)")
                .arg(diario::Grupo, diario::Produto, Destes(QStringLiteral("g.")), Destes(QStringLiteral("d."))),
            grupos);
        if (!r.nulo(0, QStringLiteral("rodada")))
            throw Conflito{{{}, 0, Recusa::Motivo::RodadaPosterior, r.texto(0, QStringLiteral("rodada"))}};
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
            antes << QStringLiteral("g.%1::%2 as %3")
                         .arg(diario::Antes(col.coluna), tiposSobrevivente_.value(col.coluna, QStringLiteral("text")), col.coluna);
        return QStringLiteral("cross join lateral (select %1) a").arg(antes.join(QStringLiteral(", ")));
    }

    static QMap<QString, QString> TiposSobrevivente(ConexaoPg& c)
    {
        QMap<QString, QString> tipos;
        const dados::Resultado r
            = c.executa(QStringLiteral("select a.attname, format_type(a.atttypid, null) as tipo from pg_attribute a"
                                       " where a.attrelid = 'mercador'::regclass and a.attnum > 0 and not a.attisdropped"));
        for (int i = 0; i < r.linhas(); ++i)
            tipos.insert(r.texto(i, QStringLiteral("attname")), r.texto(i, QStringLiteral("tipo")));
        return tipos;
    }

    // Survivor p's column `col` holds neither what the run wrote nor what it had before (alias a).
    static QString mudouDepois(const Regras::ColunaSobrevivente& col)
    {
        return QStringLiteral("(a.%1 is distinct from %2 and p.%1 is distinct from %2 and p.%1 is distinct from a.%1)")
            .arg(col.coluna, col.valor);
    }

    // A column the run changed that the store has changed again since is the store's to keep: the group is refused.
    void confereSobreviventes(const Parametros& grupos)
    {
        QStringList mudou, qual;
        for (const Regras::ColunaSobrevivente& col : escritas()) {
            const QString c = mudouDepois(col);
            mudou << c;
            qual << QStringLiteral("case when %1 then '%2' end").arg(c, col.coluna);
        }
        const dados::Resultado r = c_.executa(QStringLiteral("select g.sobrevivente, coalesce(%1) as coluna from %2 g"
                                                             " join mercador p on p.cod = g.sobrevivente %3 where %4 and (%5)"
                                                             " order by g.ordem limit 1")
                                                  .arg(qual.join(QStringLiteral(", ")), diario::Grupo, anteriores(),
                                                       Destes(QStringLiteral("g.")), mudou.join(QStringLiteral(" or "))),
                                              grupos);
        if (r.linhas() > 0)
            throw Conflito{{{},
                            0,
                            Recusa::Motivo::SobreviventeEditado,
                            r.texto(0, QStringLiteral("coluna")),
                            r.inteiro(0, QStringLiteral("sobrevivente"))}};
    }

    // The deleted products and their price rows come back as they were.
    void devolveProdutos(const Parametros& grupos)
    {
        DevolveInteiras(c_, QStringLiteral("mercador"), diario::Produto, Destes(QStringLiteral("d.")), QStringLiteral(" order by d.cod"),
                        grupos);
        DevolveInteiras(c_, Regras::tabelaPrecos(), diario::Preco, Destes(QStringLiteral("d.")), {}, grupos);
        // Counted rather than trusted: a trigger that gives a product another code as it goes in would leave every
        // row that goes back pointing at nothing.
        const dados::Resultado fora
            = peloCodigo(QStringLiteral("select string_agg(d.cod::text, ', ' order by d.cod) as codigos from %1 d where %2"
                                        " and not exists (select 1 from mercador p where p.cod = d.cod)")
                             .arg(diario::Produto, Destes(QStringLiteral("d."))),
                         grupos);
        if (!fora.nulo(0, QStringLiteral("codigos")))
            throw Conflito{{{},
                            0,
                            Recusa::Motivo::BancoRecusou,
                            QStringLiteral("o banco não devolveu os produtos %1 com o próprio código (um gatilho ou uma regra "
                                           "de mercador os mudou ou os recusou)")
                                .arg(fora.texto(0, QStringLiteral("codigos")))}};
    }

    // Every re-pointed row goes back to its old product; one that no longer points at the survivor is a conflict.
    void devolveLinhas(const Parametros& grupos)
    {
        const dados::Resultado tabelas = c_.executa(QStringLiteral("select tabela, sum(cardinality(codmers)) as linhas, min(ordem) as ordem"
                                                                   " from %1 where %2 group by tabela order by tabela")
                                                        .arg(diario::Repontado, Destes()),
                                                    grupos);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString tabela = tabelas.texto(i, QStringLiteral("tabela"));
            const std::optional<QString> nome = TabelaDoDiario(c_, tabela);
            if (!nome)
                throw Conflito{{{}, 0, Recusa::Motivo::TabelaDesconhecida, tabela}};
            const qint64 esperadas = tabelas.inteiro(i, QStringLiteral("linhas"));
            const qint64 voltaram = volta(*nome, tabela, grupos, esperadas);
            if (voltaram != esperadas)
                throw Conflito{{{},
                                0,
                                Recusa::Motivo::LinhasMudaram,
                                tabela,
                                sobrevivente(tabelas.inteiro(i, QStringLiteral("ordem"))),
                                esperadas - voltaram,
                                esperadas}};
        }
    }

    qint64 sobrevivente(qint64 ordem)
    {
        return c_
            .executa(QStringLiteral("select sobrevivente from %1 where rodada = $1 and ordem = $2").arg(diario::Grupo), {rodada_, ordem})
            .inteiro(0, QStringLiteral("sobrevivente"));
    }

    // Points the groups' journalled rows of table `tabela` (its SQL name; `comoNoDiario` as the journal writes it)
    // back at their old product, only where they still point at their group's survivor; answers how many did.
    qint64 volta(const QString& tabela, const QString& comoNoDiario, const Parametros& grupos, qint64 esperadas)
    {
        const Parametros p = grupos + Parametros{comoNoDiario};
        const auto linhas = linhas_.constFind(comoNoDiario.toLower());
        if (linhas != linhas_.cend())
            return voltaPorAssinatura(tabela, comoNoDiario, *linhas, p, esperadas);
        const Identidade& id = identidade(tabela);
        // Whole rows of an older journal that no longer fit the table were left unhashed: none can be found.
        if (id.juncao.isEmpty())
            return 0;
        if (const std::optional<qint64> voltaram = pelosEnderecos(tabela, p, esperadas))
            return *voltaram;
        if (const std::optional<qint64> voltaram = pelosPares(tabela, comoNoDiario, p, esperadas))
            return *voltaram;
        return c_
            .executa(QStringLiteral("update %1 t set codmer = k.codmer from %4 j join %5 g using (rodada, ordem) %3"
                                    " where %6 and j.tabela = $5 and %2 and t.codmer = g.sobrevivente")
                         .arg(tabela, id.juncaoK, id.desdobra, diario::Repontado, diario::Grupo, Destes(QStringLiteral("j."))),
                     p)
            .linhasAfetadas();
    }

    // A table without key: its rows are found by the hash over the columns it had at the run, which must all still be
    // there with their types (one added since is left out of the hash).
    qint64 voltaPorAssinatura(const QString& tabela, const QString& comoNoDiario, const ColunasLinha& colunas, const Parametros& p,
                              qint64 esperadas)
    {
        if (const QString mudada = colunaMudada(tabela, colunas); !mudada.isEmpty())
            throw Conflito{{{}, 0, Recusa::Motivo::ColunaMudou, comoNoDiario, 0, 0, 0, mudada}};
        if (const std::optional<qint64> voltaram = pelosEnderecos(tabela, p, esperadas))
            return *voltaram;
        if (const std::optional<qint64> voltaram = pelosPares(tabela, comoNoDiario, p, esperadas))
            return *voltaram;
        return c_
            .executa(QStringLiteral("update %1 t set codmer = p.codmer from %2 where t.ctid = p.linha and t.tableoid = p.fisica")
                         .arg(tabela,
                              Pares(tabela, diario::Repontado, DesdobraAssinaturas(QStringLiteral("j"), colunas),
                                    QStringLiteral(" and j.tabela = $5"), QStringLiteral("k.h"), QStringLiteral("k.codmer"),
                                    Assinatura(colunas, QStringLiteral("x")))),
                     p)
            .linhasAfetadas();
    }

    // The chunk's rows of a table paired before the chunks, moved by address where each still points at its survivor
    // and still reads as journalled (its key, or its hash); none where any does not (a row changed since the pairs
    // were read: the chunk then pairs its rows anew, as they stand), nor for a table not paired before.
    std::optional<qint64> pelosPares(const QString& tabela, const QString& comoNoDiario, const Parametros& p, qint64 esperadas)
    {
        const auto identifica = adiantadas_.constFind(comoNoDiario);
        if (identifica == adiantadas_.cend())
            return std::nullopt;
        const QString destes = Destes(QStringLiteral("p."));
        return porEndereco(
            QStringLiteral("update %1 t set codmer = p.codmer from %2 p where %3 and p.tabela = $5 and t.ctid = p.linha"
                           " and t.tableoid = p.fisica and t.codmer = p.sobrevivente and %4 = p.chave")
                    .arg(tabela, ParesAdiantados, destes, *identifica)
                + ListaDeEnderecos(QStringLiteral("select p.linha from %1 p where %2 and p.tabela = $5").arg(ParesAdiantados, destes)),
            p, esperadas);
    }

    // The chunk's rows of a table moved at the addresses the run left them at, where each is still the very version the
    // run wrote (the same file of the table, the same transaction), which points at its survivor: any change since is
    // a newer version; none where any is not (a row updated since, a table rewritten: the chunk then pairs its rows as
    // they stand), nor for a run that kept no addresses.
    std::optional<qint64> pelosEnderecos(const QString& tabela, const Parametros& p, qint64 esperadas)
    {
        if (!enderecos_)
            return std::nullopt;
        // Read in the order of the addresses: the table is then visited, and its index written, in the order it was written.
        // Only the table's own rows: the addresses are of its file, and a table inheriting from it repeats them.
        const QString enderecos
            = QStringLiteral("select j.transacao, k.* from %1 j cross join lateral unnest(j.codmers, j.linhas) as"
                             " k(codmer, endereco) where %2 and j.tabela = $5 and j.arquivo = pg_relation_filenode($6::regclass)"
                             " order by k.endereco")
                  .arg(diario::Repontado, Destes(QStringLiteral("j.")));
        return porEndereco(QStringLiteral("update only %1 t set codmer = k.codmer from (%2 offset 0) k where t.ctid = k.endereco"
                                          " and t.xmin = k.transacao")
                                   .arg(tabela, enderecos)
                               + ListaDeEnderecos(QStringLiteral("select e.endereco from (%1) e").arg(enderecos)),
                           p + Parametros{tabela}, esperadas);
    }

    // For a server that cannot look a row up at an address another row gives: the statement's rows fetched by the
    // list of their addresses that `enderecos` reads, for the join to match in order.
    QString ListaDeEnderecos(const QString& enderecos) const
    {
        return c_.servidor().juntaPorEndereco() ? QString() : QStringLiteral(" and t.ctid = any(array(%1))").arg(enderecos);
    }

    // Runs `atualizacao`, which moves rows found by address, and keeps it only if it moved all `esperadas`.
    std::optional<qint64> porEndereco(const QString& atualizacao, const Parametros& p, qint64 esperadas)
    {
        dados::PontoDeSalvamento ponto(c_);
        // Each row is looked up at its address: hashed or merged on it, the join would read the whole table. A
        // server before 12 fetches them by their list and merges the two in the addresses' order.
        std::optional<dados::Resultado> r;
        if (c_.servidor().juntaPorEndereco())
            r = SoPorBusca(c_, atualizacao, p);
        else
            dados::ComAjustes(c_, c_.servidor().enderecosOrdenados(), [&] { r = c_.executa(atualizacao, p); });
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
    void adianta()
    {
        // A run that kept its rows' addresses needs no pairing.
        if (enderecos_)
            return;
        if (!c_.executa(QStringLiteral("select has_database_privilege(current_database(), 'TEMPORARY') as pode"))
                 .booleano(0, QStringLiteral("pode")))
            return;
        const dados::Resultado faixa = c_.executa(
            QStringLiteral("select min(ordem) as primeiro, max(ordem) as ultimo from %1 where rodada = $1 and desfeito is null")
                .arg(diario::Grupo),
            {rodada_});
        if (faixa.nulo(0, QStringLiteral("primeiro")))
            return;
        // Made anew for each undo: a block-range index sums up only the blocks written before it.
        c_.executaScript(QStringLiteral("drop table if exists %1; create temporary table %1 (rodada integer, tabela text, ordem bigint,"
                                        " linha tid, codmer bigint, sobrevivente bigint, chave text, fisica oid)")
                             .arg(ParesAdiantados));
        // A read: it locks nothing, and a row changed before a chunk reaches it is found then. The pairing sorts a whole
        // table's rows of survivors; spilled to disk, it would cost more than the scan.
        dados::Transacao leitura(c_);
        c_.executa(QStringLiteral("set local work_mem = '256MB'"));
        const dados::Resultado tabelas
            = c_.executa(QStringLiteral("select distinct tabela from %1 where rodada = $1").arg(diario::Repontado), {rodada_});
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString comoNoDiario = tabelas.texto(i, QStringLiteral("tabela"));
            const std::optional<QString> nome = TabelaDoDiario(c_, comoNoDiario);
            if (!nome)
                continue;
            const Parametros p = {rodada_, QVariant(), faixa.inteiro(0, QStringLiteral("primeiro")),
                                  faixa.inteiro(0, QStringLiteral("ultimo")), comoNoDiario};
            const auto linhas = linhas_.constFind(comoNoDiario.toLower());
            QString identifica;
            if (linhas != linhas_.cend()) {
                if (!colunaMudada(*nome, *linhas).isEmpty())
                    continue;
                identifica = Assinatura(*linhas, QStringLiteral("t")) + QStringLiteral("::text");
                c_.executa(QStringLiteral(
                               "insert into %1 select $1, $5, p.ordem, p.linha, p.codmer, p.sobrevivente, p.chave::text, p.fisica from %2"
                               " order by p.ordem")
                               .arg(ParesAdiantados,
                                    Pares(*nome, diario::Repontado, DesdobraAssinaturas(QStringLiteral("j"), *linhas),
                                          QStringLiteral(" and j.tabela = $5"), QStringLiteral("k.h"), QStringLiteral("k.codmer"),
                                          Assinatura(*linhas, QStringLiteral("x")))),
                           p);
            } else {
                const Identidade& id = identidade(*nome);
                if (id.juncao.isEmpty())
                    continue;
                QStringList chave;
                for (const ColunaChave& col : id.colunas)
                    chave << QStringLiteral("t.") + col.identificador;
                identifica = QStringLiteral("row(%1)::text").arg(chave.join(QStringLiteral(", ")));
                c_.executa(QStringLiteral("insert into %1 select $1, $5, j.ordem, t.ctid, k.codmer, g.sobrevivente, %2, t.tableoid"
                                          " from %3 j join %4 g using (rodada, ordem) %5 join %6 t on %7"
                                          " where %8 and %9 and j.tabela = $5 and t.codmer = g.sobrevivente order by j.ordem")
                               .arg(ParesAdiantados, identifica, diario::Repontado, diario::Grupo, id.desdobra, *nome, id.juncaoK,
                                    Destes(QStringLiteral("j.")), Destes(QStringLiteral("g."))),
                           p);
            }
            adiantadas_.insert(comoNoDiario, identifica);
        }
        // Written a table at a time in the groups' order, the pairs are found by a block-range index, cheap to build
        // on a temporary table that may be larger than the session's memory for them.
        c_.executaScript(QStringLiteral("create index mesclagem_pares_grupo on %1 using brin (tabela, ordem)"
                                        " with (pages_per_range = 16); analyze %1 (tabela, ordem)")
                             .arg(ParesAdiantados));
        leitura.commit();
    }

private:
    // The extra barcodes the run added go; one deleted or moved since is simply no longer there to remove. One that still
    // belongs to the survivor but no longer reads as a merged-away code, nor as the written form of a merged-away
    // product's barcode (an equivalent group's), was edited by the store: it is not the run's to
    // delete, and its group is refused. (Rows of a mercodbar without key are matched whole, so an edited one is simply
    // not there to delete.)
    void tiraCodigosExtras(const Parametros& grupos)
    {
        const Identidade& extras = identidade(QStringLiteral("mercodbar"));
        if (extras.juncao.isEmpty())
            c_.executa(QStringLiteral("delete from mercodbar t using %1 where t.ctid = p.linha and t.tableoid = p.fisica")
                           .arg(Pares(QStringLiteral("mercodbar"), diario::CodigoExtra, {}, {}, QStringLiteral("j.chave"),
                                      QStringLiteral("null::bigint"), QStringLiteral("to_jsonb(x)"))),
                       grupos);
        else {
            const dados::Resultado editado = c_.executa(
                QStringLiteral("with d as (delete from mercodbar t using %1 j join %2 g using (rodada, ordem) where %3 and %4 and "
                               "t.codmer = g.sobrevivente returning j.rodada, j.ordem, g.sobrevivente, t.codbar)"
                               " select d.sobrevivente, d.codbar from d where not exists (select 1 from %5 p where p.rodada = d.rodada"
                               " and p.ordem = d.ordem and (%6 = d.codbar or %7 = d.codbar)) order by d.ordem limit 1")
                    .arg(diario::CodigoExtra, diario::Grupo, Destes(QStringLiteral("j.")), extras.juncao, diario::Produto,
                         Regras::codigoExtra(QStringLiteral("p.cod")), Regras::digitosGtin(QStringLiteral("(p.linha->>'codbar')"))),
                grupos);
            if (editado.linhas() > 0)
                throw Conflito{{{},
                                0,
                                Recusa::Motivo::CodigoExtraEditado,
                                editado.texto(0, QStringLiteral("codbar")),
                                editado.inteiro(0, QStringLiteral("sobrevivente"))}};
        }
    }

    // Each column the run wrote gets its journalled value back where it still holds what the run wrote (a value the
    // store wrote since was refused above, or is the old one already); a column the run did not write is the store's.
    void restauraSobreviventes(const Parametros& grupos)
    {
        QStringList atribuicoes;
        for (const Regras::ColunaSobrevivente& col : escritas())
            atribuicoes << QStringLiteral("%1 = case when p.%1 is not distinct from %2 then a.%1 else p.%1 end").arg(col.coluna, col.valor);
        peloCodigo(QStringLiteral("update mercador p set %1 from %2 g %3 where %4 and p.cod = g.sobrevivente")
                       .arg(atribuicoes.join(QStringLiteral(", ")), diario::Grupo, anteriores(), Destes(QStringLiteral("g."))),
                   grupos);
    }

    // A statement that joins the chunk's groups to their products in mercador. A chunk is a small part of the store:
    // each product is reached by mercador's code, where an index has it; hashed instead, the join would read the whole of
    // mercador for every chunk.
    dados::Resultado peloCodigo(const QString& sql, const Parametros& p)
    {
        if (!codigoIndexado_)
            codigoIndexado_ = c_.executa(Regras::consultaIndice(QStringLiteral("cod")), {QStringLiteral("mercador")})
                                  .booleano(0, QStringLiteral("indexada"));
        if (!*codigoIndexado_)
            return c_.executa(sql, p);
        dados::PontoDeSalvamento ponto(c_);
        dados::Resultado r = SoPorBusca(c_, sql, p);
        ponto.libera();
        return r;
    }

    void marcaDesfeitos(const Parametros& grupos)
    {
        c_.executa(
            QStringLiteral("update %1 set desfeito = clock_timestamp(), desfeito_por = current_user where %2").arg(diario::Grupo, Destes()),
            grupos);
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
    if (c.executa(QStringLiteral("select pg_try_advisory_lock(%1) as livre").arg(ChaveTrava()), {rodada})
            .booleano(0, QStringLiteral("livre"))) {
        c.executa(QStringLiteral("select pg_advisory_unlock(%1)").arg(ChaveTrava()), {rodada});
        return;
    }
    throw dados::ErroBanco(QStringLiteral("Não dá para desfazer agora: a execução %1 ainda está em andamento (em outro computador ou "
                                          "em outra janela). Espere ela terminar, ou pare-a, e tente de novo; nada foi alterado.")
                               .arg(rodada));
}

// How many groups the undo goes through; refuses a run, or a barcode, the journal does not hold, and a run still going.
int GruposADesfazer(ConexaoPg& c, qint64 rodada, const QString& codbar)
{
    if (!ExisteDiario(c))
        throw dados::ErroBanco(
            QStringLiteral("Este banco não tem diário de mesclagens: nenhuma execução foi gravada com diário, nada a desfazer."));
    if (c.executa(QStringLiteral("select count(*) as rodadas from %1 where id = $1").arg(diario::Rodada), {rodada})
            .inteiro(0, QStringLiteral("rodadas"))
        == 0)
        throw dados::ErroBanco(QStringLiteral("A execução %1 não está no diário deste banco. Veja as execuções com --diario.").arg(rodada));
    ConfereRodadaParada(c, rodada);
    const int total = int(
        c.executa(
             QStringLiteral("select count(*) as grupos from %1 where rodada = $1 and ($2::text is null or codbar = $2)").arg(diario::Grupo),
             {rodada, codbar.isEmpty() ? QVariant() : QVariant(codbar)})
            .inteiro(0, QStringLiteral("grupos")));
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

} // namespace

void SeguraRodada(ConexaoPg& c, qint64 rodada) { c.executa(QStringLiteral("select pg_advisory_lock(%1)").arg(ChaveTrava()), {rodada}); }

void SoltaRodada(ConexaoPg& c, qint64 rodada) noexcept
{
    try {
        c.registra(QStringLiteral("select pg_advisory_unlock(%1)").arg(ChaveTrava()), {rodada});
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
    const QVariant filtro = codbar.isEmpty() ? QVariant() : QVariant(codbar);
    Desfazimento desfazimento(c, rodada, simulacao, codbar.isEmpty());
    desfazimento.adiantaPares();
    Desfazimento::Feito feito;
    int lidos = 0;
    OpcoesMesclagem limites;
    limites.tamanhoLote = GruposPorLeituraMax;
    limites.limiteLoteMs = EsperaVendaMs;
    TamanhoLote porLeitura(limites);
    // Reverse order: the last group merged is the first undone. Once all are read, nothing more is asked of the
    // server before the check.
    qint64 antesDe = std::numeric_limits<qint64>::max();
    // One barcode's undo is checked over its own groups only.
    std::optional<QList<qint64>> tocados;
    if (!codbar.isEmpty())
        tocados.emplace();
    while (lidos < total) {
        // Between two chunks nothing is open: a stop here leaves every chunk whole or untouched.
        if (parar && parar()) {
            resultado.interrompido = true;
            break;
        }
        const dados::Resultado r = c.executa(QStringLiteral("select ordem from %1 where rodada = $1 and ($2::text is null or codbar = $2)"
                                                            " and ordem < $3 order by ordem desc limit %2")
                                                 .arg(diario::Grupo, QString::number(porLeitura.tamanho())),
                                             {rodada, filtro, antesDe});
        if (r.linhas() == 0)
            break;
        QList<qint64> ordens;
        for (int i = 0; i < r.linhas(); ++i)
            ordens << r.inteiro(i, QStringLiteral("ordem"));
        antesDe = ordens.last();
        if (tocados)
            *tocados += ordens;
        QElapsedTimer relogio;
        relogio.start();
        const Desfazimento::Feito deste = desfazimento.desfaz(ordens);
        feito.soma(deste);
        // A chunk split over conflicts, or the last and shorter one, tells nothing of how long a whole one takes.
        if (deste.recusados.isEmpty() && ordens.size() == porLeitura.tamanho())
            porLeitura.ajusta(relogio.elapsed(), relogio.elapsed());
        lidos += int(ordens.size());
        if (andamento)
            andamento(lidos, total);
    }
    resultado.desfeitos = feito.mesclados;
    resultado.simples = feito.simples;
    resultado.jaDesfeitos = feito.jaDesfeitos;
    resultado.recusados = feito.recusados;
    resultado.lidos = lidos;
    if (resultado.interrompido) {
        // The check reads the whole run: the stop was asked so as not to wait for it. The history says it was not made.
        resultado.verificacao.motivo = VerificacaoDesfazimentoInterrompido;
        if (!simulacao)
            GravaVerificacao(c, rodada, resultado.verificacao);
    } else if (!simulacao) {
        resultado.verificacao = VerificaDepois(c, rodada, tocados);
        GravaVerificacao(c, rodada, resultado.verificacao);
    }
    return resultado;
}

} // namespace diario
