#include "app/core/mesclagem/Repontamento.h"

#include <QThread>

#include <algorithm>

using regras::Regras;
using regras::TabelaLoja;
using regras::TabelasDaRodada;

namespace mesclagem {

namespace {

// The second pass's locks are tried this many times, this many milliseconds apart, before the batch goes in one pass.
constexpr int TentativasSemEspera = 10;
constexpr unsigned long PausaSemEspera = 20;
// The second pass's read of one table under its lock, which the store's sales wait for, is shared out among this many
// of the server's parallel workers, as far as it allows.
constexpr qint64 TrabalhadoresPorTabela = 3;
// A table held by sessions that do not wait for the batch (a vacuum, an analyze, a transaction that does not touch the
// batch's rows) lets go of it by itself: the second pass is tried again, holding nothing meanwhile, for this long.
constexpr qint64 EsperaSemFilaMs = 1000;

// The table's lock against writers, if it can be had without queueing behind them; tried a few times over a moment,
// as a sale's own writes last milliseconds.
bool TravaSemEspera(dados::ConexaoPg& c, const QString& tabela)
{
    for (int tentativa = 1;; ++tentativa) {
        dados::PontoDeSalvamento ponto(c);
        try {
            c.executa(dados::Comando(QStringLiteral("lock table :tabela in share row exclusive mode nowait"))
                          .trecho(QStringLiteral("tabela"), tabela));
            ponto.libera();
            return true;
        } catch (const dados::ErroBloqueio&) {
            ponto.desfaz();
        } catch (const dados::ErroTabelaInexistente&) {
            // Nothing to hold; the statement that follows says what became of it.
            ponto.desfaz();
            return true;
        }
        if (tentativa >= TentativasSemEspera)
            return false;
        QThread::msleep(PausaSemEspera);
    }
}

// The other sessions of this database that hold a lock on `tabela` and are `quem` (a condition on pg_locks l and
// pg_stat_activity a), as a from clause.
dados::Comando OutrasQueTem(const QString& tabela, const QString& quem)
{
    dados::Comando sql(QStringLiteral(R"(from pg_locks l
  join pg_stat_activity a on a.pid = l.pid
 where l.locktype = 'relation' and l.relation = to_regclass(:tabela)
   and l.database = (select oid from pg_database where datname = current_database())
   and l.granted and l.pid <> pg_backend_pid() and :quem)"));
    return sql.valor(QStringLiteral("tabela"), tabela).trecho(QStringLiteral("quem"), quem);
}

// Whether another session of this database holds a lock on `tabela` and is `quem`.
bool OutraTem(dados::ConexaoPg& c, const QString& tabela, const QString& quem)
{
    dados::Comando sql(QStringLiteral("select exists (select 1 :de) as tem"));
    return c.executa(sql.trecho(QStringLiteral("de"), OutrasQueTem(tabela, quem))).booleano(0, QStringLiteral("tem"));
}

// Whether a session that holds `tabela` waits for this one: it would never let go of the table before the batch ends.
bool EsperadoPorQuemTem(dados::ConexaoPg& c, const QString& tabela)
{
    return OutraTem(c, tabela, QStringLiteral("pg_backend_pid() = any(pg_blocking_pids(l.pid))"));
}

// The server's automatic vacuum holds a table as long as it works on it, and a run that has just left many old row
// versions there calls it in. Unlike a session, it gives way to a lock request that waits for it, after the server's
// deadlock_timeout (a second unless set otherwise).
const QString EsperaLimpeza = QStringLiteral("3s");
// How long the first pass waits for a row a sale holds: a sale's own locks last milliseconds, and this is well under
// the server's deadlock_timeout (a second by default), so that where the sale waits for a row of the batch in turn,
// the batch gives way before the server's deadlock check ends the sale.
const QString EsperaPrimeiraPassada = QStringLiteral("100ms");

bool LimpezaTem(dados::ConexaoPg& c, const QString& tabela)
{
    return OutraTem(c, tabela, QStringLiteral("a.backend_type = 'autovacuum worker'"));
}

// The server cancels a vacuum that holds a table someone waits for, after deadlock_timeout, and the sales of that
// table queue behind the wait meanwhile: where the role may (a superuser), the vacuum is cancelled at once instead.
// One that keeps the table from wrapping around is left alone, as the server leaves it. True when one was cancelled.
bool InterrompeLimpeza(dados::ConexaoPg& c, const QString& tabela)
{
    // Not this role's to cancel when refused: the server will, once the lock waits for it.
    dados::Comando sql(QStringLiteral("select coalesce(bool_and(pg_cancel_backend(l.pid)), false) as interrompida :de"));
    sql.trecho(QStringLiteral("de"), OutrasQueTem(tabela, QStringLiteral(R"(a.backend_type = 'autovacuum worker'
   and a.query not like '%to prevent wraparound%')")));
    return dados::TentaNoPonto(c, [&] { return c.executa(sql).booleano(0, QStringLiteral("interrompida")); }).value_or(false);
}

// Waits for the table as the vacuum needs it to, at most EsperaLimpeza; what the batch waits for afterwards stays as
// it was (a failed wait is undone with its savepoint, setting and all).
void TravaEsperandoLimpeza(dados::ConexaoPg& c, const QString& tabela)
{
    dados::ComAjuste(c, QStringLiteral("lock_timeout"), EsperaLimpeza, [&] { EtapasLote::trava(c, tabela); });
}

enum class Trava { Feita, Ocupada, LimpezaDemorou };

// `tabela` locked against writers without queueing behind them; where the server's vacuum holds it (and nobody that
// waits for this session does), its vacuum cancelled or else waited for, unless `esperaCurta`.
Trava TravaApesarDaLimpeza(dados::ConexaoPg& c, const QString& tabela, bool esperaCurta)
{
    if (TravaSemEspera(c, tabela))
        return Trava::Feita;
    if (esperaCurta || !LimpezaTem(c, tabela) || EsperadoPorQuemTem(c, tabela))
        return Trava::Ocupada;
    dados::PontoDeSalvamento ponto(c);
    try {
        if (!InterrompeLimpeza(c, tabela) || !TravaSemEspera(c, tabela))
            TravaEsperandoLimpeza(c, tabela);
        ponto.libera();
        return Trava::Feita;
    } catch (const dados::ErroBloqueio&) {
        ponto.desfaz();
        return Trava::LimpezaDemorou;
    }
}

} // namespace

QList<qint64> InseridasNosItens(dados::ConexaoPg& c)
{
    dados::Comando sql(QStringLiteral(R"(select coalesce(s.n_tup_ins, 0) as inseridas
  from unnest(:nomes::text[]) with ordinality x(nome, n)
  left join pg_stat_all_tables s on s.relid = to_regclass(x.nome)
 order by x.n)"));
    sql.valor(QStringLiteral("nomes"), QString(u'{' + regras::loja::TabelasRepontadas().join(u',') + u'}'));
    const dados::Resultado r = c.executa(sql);
    QList<qint64> inseridas;
    for (int i = 0; i < r.linhas(); ++i)
        inseridas << r.inteiro(i, QStringLiteral("inseridas"));
    return inseridas;
}

QList<qsizetype> OrdemPorEscritas(const QList<qint64>& antes, const QList<qint64>& agora)
{
    QList<qsizetype> ordem;
    for (qsizetype i = 0; i < agora.size(); ++i)
        ordem << i;
    if (ordem.isEmpty())
        return ordem;
    const auto escritas = [&](qsizetype i) { return agora[i] - antes.value(i, agora[i]); };
    std::stable_sort(ordem.begin(), ordem.end() - 1, [&](qsizetype a, qsizetype b) { return escritas(a) < escritas(b); });
    return ordem;
}

Repontamento::Repontamento(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, EtapasLote& etapas, TabelasDaRodada& tabelas,
                           const Escrita& escrita)
    : c_(conexao), relacoes_(relacoes), etapas_(etapas), tabelas_(tabelas), escrita_(escrita), restricoes_(conexao, relacoes)
{}

// A group that a table refuses (a trigger, a constraint, a privilege) would lose rows if the others went on: it leaves
// the batch whole, the tables are re-pointed again without it, and it is reported with its first refusing table and
// the server's reason.
//
// Sales go on meanwhile. The rows are moved, and journalled, while the tables stay open to writers; then each table is
// locked against writers until the commit and re-pointed again, which moves only what was written in between. Sales
// wait for that second pass and what follows it, not for the batch's work.
//
// A session of the store may by then be waiting for a row the first pass moved while it holds the table: waiting for
// the table in turn would deadlock, and the server might end the store's session rather than this one. So the locks of
// the second pass are only tried, never waited for (see segundaPassada); when one is not to be had, the batch is rolled
// back whole (that session waits for the transaction, not for a savepoint) and done again in one pass, each table
// locked before its rows move.
void Repontamento::reponta(Lote& lote, bool duasPassadas, bool esperaCurta)
{
    const TabelaLoja& precos = tabelas_.precos();
    listasCarregadas_ = false;
    for (;;) {
        dados::PontoDeSalvamento antes(c_);
        const qsizetype recusadas = lote.recusas.size();
        lote.erros.clear();
        lote.ausentes.clear();
        // Undone with the tables when a group is refused, and done again without it.
        etapas_.atualizaSobreviventes(lote);
        travarItens_ = !duasPassadas;
        if (!duasPassadas)
            retencao_.start();
        if (duasPassadas)
            primeiraPassada(lote);
        else
            for (const TabelaLoja& t : std::as_const(tabelas_.repontadas()))
                lote.repontadas[t.nome] = repontaTabela(t, lote);
        restricoes_.recusa(lote);
        if (lote.recusas.size() == recusadas && !duasPassadas) {
            EtapasLote::trava(c_, precos.nome);
            excluiPrecos(lote, false);
        } else if (lote.recusas.size() == recusadas) {
            // No sale writes prices: their table is held from here on, and sales are not (nor while it is waited for).
            if (TravaApesarDaLimpeza(c_, precos.nome, esperaCurta) != Trava::Feita)
                throw LoteDisputado();
            excluiPrecos(lote, true);
            segundaPassada(lote, esperaCurta);
        }
        // Inside the savepoint: a group whose duplicates the store keeps is undone with the tables, and the rest
        // done again without it.
        if (lote.recusas.size() == recusadas)
            etapas_.excluiDuplicados(lote);
        if (lote.recusas.size() == recusadas) {
            antes.libera();
            return;
        }
        antes.desfaz();
        retencao_.invalidate();
        lote.duplicados -= relacoes_.tiraRecusados(lote.recusas);
        listasCarregadas_ = false;
    }
}

// Each item table held from its second re-pointing until the commit. A table still busy after the brief tries is let
// go of with all this pass did, so that the tables already held keep no sale waiting, and the pass is tried again a
// moment later, while no session that holds it waits for this one. Queueing for it instead would put every sale
// behind the batch. The server's vacuum is the exception: it lets go only of a table someone waits for, so that table
// is waited for, briefly (sales of it queue behind that wait, far less than behind the batch done again in one pass).
// A holder that waits for the batch, or one that keeps the table past the bound, sends the batch to one pass; so do the
// parts of a batch that already met a blocker, which wait only briefly.
void Repontamento::segundaPassada(Lote& lote, bool esperaCurta)
{
    const QList<TabelaLoja*> ordem = ordemDaSegundaPassada();
    QElapsedTimer desde;
    desde.start();
    for (;;) {
        const Lote antes = lote;
        const bool precosPorLer = precosPorLer_;
        dados::PontoDeSalvamento ponto(c_);
        const auto volta = [&] {
            ponto.desfaz();
            lote = antes;
            precosPorLer_ = precosPorLer;
        };
        QString ocupada;
        try {
            ocupada = travaERepontaEscritas(ordem, lote, esperaCurta);
        } catch (const LoteDisputado&) {
            volta();
            throw;
        }
        if (ocupada.isEmpty()) {
            ponto.libera();
            return;
        }
        volta();
        if (esperaCurta || desde.elapsed() >= EsperaSemFilaMs || EsperadoPorQuemTem(c_, ocupada))
            throw LoteDisputado();
        QThread::msleep(PausaSemEspera);
    }
}

// One try of the second pass: each table held in `ordem`'s order and what was written there since moved. Answers the
// table found busy, or nothing once all are held; throws LoteDisputado where the vacuum kept one past its wait.
QString Repontamento::travaERepontaEscritas(const QList<TabelaLoja*>& ordem, Lote& lote, bool esperaCurta)
{
    retencao_.invalidate();
    // The tables no sale was seen writing are read together once all are held: one statement the server can spread
    // over its cores. Each table the store writes is then held and read on its own, the last ones last.
    QList<TabelaLoja*> juntas;
    for (TabelaLoja* t : ordem) {
        if (lote.ausentes.contains(t->nome))
            continue;
        const bool fria = t->escritasNaRodada == 0 && t != ordem.last();
        if (!fria && !juntas.isEmpty()) {
            repontaEscritas(juntas, lote);
            juntas.clear();
        }
        // Sales are held from the first table they write; with none seen writing, from the last table.
        if (!retencao_.isValid() && (t->escritasNaRodada > 0 || t == ordem.last()))
            retencao_.start();
        // The vacuum (or its analyze, which walks the tables one after the other) lets go only of a table someone
        // waits for: this one is waited for in its turn (or its vacuum cancelled), with the tables before it, those
        // the store writes the least, held meanwhile.
        const Trava trava = TravaApesarDaLimpeza(c_, t->nome, esperaCurta);
        if (trava == Trava::Ocupada)
            return t->nome;
        if (trava == Trava::LimpezaDemorou)
            throw LoteDisputado();
        if (fria)
            juntas << t;
        else
            repontaEscritas({t}, lote);
    }
    if (!juntas.isEmpty() || precosPorLer_)
        repontaEscritas(juntas, lote);
    return {};
}

// A table without an index on codmer is scanned whole by each statement that looks for the batch's rows there, and
// the first pass is such a statement in every batch. Where the rows of the whole run's duplicates stand is read once
// instead, one scan per table, and each first pass goes straight to its groups' rows. Only a shortcut: a row moved or
// written since is left where it is by the first pass and found by the second, which reads the table under its lock.
void Repontamento::leEnderecos()
{
    QMap<qsizetype, QString> semIndice;
    for (const TabelaLoja* t : tabelas_.todas())
        if (!t->tipoCodmer.isEmpty() && !t->indexada)
            semIndice.insert(t->numero, t->nome);
    const QSet<qsizetype> guardadas = relacoes_.guardaEnderecos(semIndice);
    for (TabelaLoja* t : tabelas_.todas())
        t->enderecos = guardadas.contains(t->numero);
}

// The item tables in the order the second pass locks them. A sale waits for its table from that lock to the commit, so
// the tables the store is writing now go last and are held the shortest. They are told by the rows inserted into each
// since the run's first batch, as the server's statistics count them: the run itself inserts into none of them but
// the extra barcodes', which its insertion locks again at the end anyway.
QList<TabelaLoja*> Repontamento::ordemDaSegundaPassada()
{
    QList<TabelaLoja>& tabelas = tabelas_.repontadas();
    const QList<qint64> inseridas = InseridasNosItens(c_);
    QList<qint64> noInicio;
    for (qsizetype i = 0; i < tabelas.size(); ++i) {
        TabelaLoja& t = tabelas[i];
        if (t.inseridasNoInicio < 0)
            t.inseridasNoInicio = inseridas.value(i);
        t.escritasNaRodada = inseridas.value(i) - t.inseridasNoInicio;
        noInicio << t.inseridasNoInicio;
    }
    QList<TabelaLoja*> ordem;
    for (const qsizetype i : OrdemPorEscritas(noInicio, inseridas))
        ordem << &tabelas[i];
    return ordem;
}

// Under the tables' locks only rows written since the first pass are left to move, most often none. A plain read finds
// them, scanning a table without an index on codmer in about half the time the update's own scan takes, and the update
// then goes to those rows alone. The tables are read in one statement per kind: those without an index on codmer
// shared out among the server's parallel workers (up to one per table besides this session, at least
// TrabalhadoresPorTabela, as far as the server allows), those with one through it.
void Repontamento::repontaEscritas(const QList<TabelaLoja*>& tabelas, Lote& lote)
{
    QStringList varridas, indexadas;
    QList<const TabelaLoja*> lidas;
    const auto leitura = [&](const TabelaLoja& t, const QString& filtro) {
        dados::Comando sql(QStringLiteral("select :numero as tabela, t.ctid::text as endereco from :tabela t where true:filtro"));
        sql.trecho(QStringLiteral("numero"), QString::number(t.numero)).trecho(QStringLiteral("tabela"), t.nome);
        (t.indexada ? indexadas : varridas) << sql.trecho(QStringLiteral("filtro"), filtro).texto();
        lidas << &t;
    };
    for (const TabelaLoja* t : tabelas) {
        const QString filtro = filtroDuplicados(*t, lote);
        if (filtro.isEmpty())
            lote.repontadas[t->nome] += repontaTabela(*t, lote);
        else
            leitura(*t, filtro);
    }
    // The duplicates' price rows written between the reading ahead and the lock of their table, which was deleted
    // from by address.
    if (precosPorLer_)
        leitura(tabelas_.precos(), filtroDuplicados(tabelas_.precos(), lote));
    if (lidas.isEmpty())
        return;
    QMap<int, QStringList> enderecos;
    const auto le = [&](const QStringList& leituras) {
        const dados::Resultado r = c_.executa(leituras.join(QStringLiteral("\nunion all\n")));
        for (int n = 0; n < r.linhas(); ++n)
            enderecos[int(r.inteiro(n, QStringLiteral("tabela")))] << r.texto(n, QStringLiteral("endereco"));
    };
    const bool lidos = dados::TentaNoPonto(c_, [&] {
        if (!varridas.isEmpty()) {
            // The server's statistics expect the rows of the duplicates the first pass has just moved: told the read
            // brings back next to nothing, it shares the tables out rather than reading them one by one.
            dados::ComAjustes(c_, dados::LeituraRepartida(c_, std::max<qint64>(varridas.size() - 1, TrabalhadoresPorTabela)),
                              [&] { le(varridas); });
        }
        if (!indexadas.isEmpty()) {
            // The same statistics make a scan of the whole table look cheaper than the index for a large batch: on a
            // large store, 0.36 s a batch against 0.12 s.
            dados::ComAjuste(c_, QStringLiteral("enable_seqscan"), QStringLiteral("off"), [&] { le(indexadas); });
        }
    });
    if (lidos) {
        repontaNosEnderecos(enderecos, lote);
        return;
    }
    // The update says what the read could not, and finds the groups it refuses.
    for (const TabelaLoja* t : std::as_const(lidas))
        if (t->papel == TabelaLoja::Papel::Precos)
            excluiPrecos(lote, false);
        else
            lote.repontadas[t->nome] += repontaTabela(*t, lote);
}

// The rows the second pass's read found, at their addresses, per table's tag.
void Repontamento::repontaNosEnderecos(const QMap<int, QStringList>& enderecos, Lote& lote)
{
    // The addresses are the server's own text, and go in as a constant array the planner sees.
    const auto lista = [](const QStringList& e) {
        QString condicao = QStringLiteral("\nand t.ctid = any('{\"");
        condicao += e.join(QStringLiteral("\",\""));
        condicao += QStringLiteral("\"}'::tid[])");
        return condicao;
    };
    for (auto e = enderecos.cbegin(); e != enderecos.cend(); ++e) {
        const TabelaLoja& t = tabelas_.porNumero(e.key());
        if (t.papel == TabelaLoja::Papel::Precos)
            excluiPrecos(lote, false, lista(e.value()));
        else
            lote.repontadas[t.nome] += repontaTabela(t, lote, lista(e.value()));
    }
    precosPorLer_ = false;
}

// The duplicates' price rows, their table already held. Where they were read ahead, the first pass of `duasPassadas`
// deletes those at their addresses, and the second pass's read finds any written since (see repontaEscritas), which
// are then deleted at theirs (`condicao`), the rows of other tables their deletion reaches already journalled. Rows
// taken by address are not tested against the batch's duplicates as well (see repontamento).
void Repontamento::excluiPrecos(const Lote& lote, bool duasPassadas, const QString& condicao)
{
    const TabelaLoja& tabela = tabelas_.precos();
    const QString& mapa = relacoes_.mapa();
    QString precos = condicao;
    precosPorLer_ = false;
    if (condicao.isEmpty()) {
        for (const QString& sql : escrita_.cascata(tabela.nome, mapa))
            relacoes_.executa(sql);
        if (duasPassadas && tabela.enderecos) {
            precos = relacoes_.nosEnderecos(tabela.numero, lote.primeiro, lote.ultimo());
            precosPorLer_ = true;
        } else {
            precos = filtroDuplicados(tabela, lote);
        }
    }
    const QString exclusao = escrita_.exclusaoPrecos(mapa, precos);
    if (!precosPorLer_) {
        relacoes_.executa(exclusao);
        return;
    }
    // The server takes the rows at the addresses for one or two and would match each against the whole mapping in
    // turn: thousands of rows, a second a batch on a large store.
    dados::ComAjuste(c_, QStringLiteral("enable_nestloop"), QStringLiteral("off"), [&] { relacoes_.executa(exclusao); });
}

// The first pass over the item tables, open to sales. A statement that changes several rows of a product (in an order
// of its own: before 12 an index keeps equal keys in no particular order) may hold one of them while it waits for
// another the pass has just moved; the pass waits only briefly for it, and then the batch is done again in one pass,
// each table held first, which no sale can cross.
void Repontamento::primeiraPassada(Lote& lote)
{
    try {
        dados::ComAjuste(c_, QStringLiteral("lock_timeout"), EsperaPrimeiraPassada, [&] {
            for (const TabelaLoja& t : std::as_const(tabelas_.repontadas()))
                lote.repontadas[t.nome]
                    = repontaTabela(t, lote, t.enderecos ? relacoes_.nosEnderecos(t.numero, lote.primeiro, lote.ultimo()) : QString());
        });
    } catch (const dados::ErroBloqueio&) {
        throw LoteDisputado();
    }
}

// The whole batch's re-pointing of one table, of its rows at `enderecos` where given; where the table refuses, the
// groups it refuses are found and listed, and the others' rows still move.
qint64 Repontamento::repontaTabela(const TabelaLoja& tabela, Lote& lote, const QString& enderecos)
{
    return dados::TentaNoPonto(
        c_,
        [&] {
            if (travarItens_)
                EtapasLote::trava(c_, tabela.nome);
            return escrita_.movidas(relacoes_.executa(repontamento(tabela, lote, enderecos, !enderecos.isEmpty())));
        },
        [&](const dados::ErroBanco& e) -> qint64 {
            carregaListas();
            if (dynamic_cast<const dados::ErroTabelaInexistente*>(&e)) {
                // Nothing of a table the database lacks can be left behind: every group is told, and goes on.
                lote.ausentes.insert(tabela.nome);
                for (qsizetype i = 0; i < ordens_.size(); ++i)
                    lote.erros[ordens_[i]] << Regras::linhaErro(tabela.nome, listas_[i]);
                return 0;
            }
            return ordens_.isEmpty() ? 0 : divideFaixa(tabela, 0, ordens_.size() - 1, e.motivo(), lote);
        });
}

// Tries the groups de..ate (positions in ordens_) together, halving where they fail until the refusing groups stand
// alone: a few groups refused out of thousands cost a few dozen statements and savepoints instead of one per group.
qint64 Repontamento::repontaFaixa(const TabelaLoja& tabela, qsizetype de, qsizetype ate, Lote& lote)
{
    return dados::TentaNoPonto(
        c_,
        [&] {
            if (travarItens_)
                EtapasLote::trava(c_, tabela.nome);
            dados::Comando sql(QStringLiteral(":repontamento"));
            const QString faixa
                = QStringLiteral("\nand m.ordem between ") + sql.valor(ordens_[de]) + QStringLiteral(" and ") + sql.valor(ordens_[ate]);
            sql.trecho(QStringLiteral("repontamento"), repontamento(tabela, lote, faixa));
            return escrita_.movidas(relacoes_.executa(sql.texto(), sql.parametros()));
        },
        [&](const dados::ErroBanco& e) { return divideFaixa(tabela, de, ate, e.motivo(), lote); });
}

// The groups de..ate failed together with `motivo`: each half is tried on its own, down to the single groups that
// refuse; a group keeps the first table that refused it.
qint64 Repontamento::divideFaixa(const TabelaLoja& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote)
{
    if (de == ate) {
        if (!lote.recusas.contains(ordens_[de]))
            lote.recusas.insert(ordens_[de], Regras::linhaRecusa(tabela.nome, listas_[de], motivo));
        return 0;
    }
    const qsizetype meio = de + (ate - de) / 2;
    const qint64 n = repontaFaixa(tabela, de, meio, lote);
    return n + repontaFaixa(tabela, meio + 1, ate, lote);
}

void Repontamento::carregaListas()
{
    if (listasCarregadas_)
        return;
    dados::Comando sql(QStringLiteral(R"(select ordem, string_agg(duplicado::text, ',' order by duplicado) as lista
  from :mapa
 group by ordem
 order by ordem)"));
    const dados::Resultado r = relacoes_.executa(sql.trecho(QStringLiteral("mapa"), relacoes_.mapa()).texto());
    ordens_.clear();
    listas_.clear();
    for (int i = 0; i < r.linhas(); ++i) {
        ordens_ << r.inteiro(i, QStringLiteral("ordem"));
        listas_ << r.texto(i, QStringLiteral("lista"));
    }
    listasCarregadas_ = true;
}

// The re-pointing of `tabela` for the mapped groups (narrowed by `condicao`), journalled row by row when the run keeps
// a journal. Rows named by address (`porEndereco`) are reached without a scan, and the mapping's join already keeps
// only the batch's: the list of its duplicates would cost the planner more than it saves, some 15 ms a table a batch.
QString Repontamento::repontamento(const TabelaLoja& tabela, const Lote& lote, const QString& condicao, bool porEndereco)
{
    const QString& mapa = relacoes_.mapa();
    const QString filtro = porEndereco ? condicao : condicao + filtroDuplicados(tabela, lote);
    return escrita_.repontamento(tabela.nome, mapa, filtro);
}

// Every batch scans each table that has no index on codmer: the batch's duplicates narrow the scan from a hash.
QString Repontamento::filtroDuplicados(const TabelaLoja& tabela, const Lote& lote)
{
    if (lote.codigos.isEmpty() || tabela.tipoCodmer.isEmpty())
        return {};
    return QStringLiteral("\nand ")
        + c_.servidor().emConstantes(QStringLiteral("t.") + regras::loja::Codmer, lote.codigos, tabela.tipoCodmer);
}

} // namespace mesclagem
