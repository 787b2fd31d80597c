#include "app/core/MesclagemLotes.h"

#include "app/core/MesclagemInterna.h"

#include <QElapsedTimer>
#include <QMap>

#include <algorithm>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// A batch whose mapping chains a survivor into another group of the same batch (the store changed under the run):
// one set-based pass would not re-point in two hops as the group-by-group order does.
struct LoteEncadeado {};

// Steps of a batch between which the gauge may move: mapping, check, the item tables, the two deletions, the
// survivors, the extra barcodes.
constexpr int PassosLote = 7 + 8;
// A batch that runs longer than this moves the gauge before it commits, so the window never looks stuck.
constexpr qint64 IntervaloProgressoMs = 200;
// A batch holds at most this many groups per group with duplicates it is meant to hold.
constexpr qint64 GruposPorDuplicado = 10;
// A failed batch this small (groups beyond the first) is redone group by group rather than halved.
constexpr qint64 LoteIndivisivel = 8;
// A small batch ends soon enough: announcing ahead is left to batches with something to show.
constexpr qsizetype LoteComProgresso = 64;

class MotorEmLotes {
public:
    MotorEmLotes(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
        : c_(conexao), opcoes_(opcoes), observador_(observador)
    {
    }
    ~MotorEmLotes();

    ResumoMesclagem roda();

private:
    qint64 preparaGrupos();
    Grupos leLote(qint64 primeiro, qint64 ultimo);
    QStringList leCodbars(qint64 primeiro, qint64 ultimo);
    void mesclaLote(const QStringList& codbars, qint64 primeiro);
    void refazPorGrupo(const Grupos& lote, qint64 primeiro);
    qint64 fimDoLote(qint64 primeiro, qint64 total);
    void processa(qint64 primeiro, qint64 ultimo);
    qint64 repontaPorGrupo(const QString& tabela, QMap<qint64, QStringList>& erros);
    qint64 repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, QMap<qint64, QStringList>& erros);
    qint64 divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, QMap<qint64, QStringList>& erros);
    void carregaListas();
    void passo(const QStringList& codbars, qint64 primeiro, int feitos);
    void anuncia(qint64 ordem, const QString& codbar);
    // Until the batch commits, other sessions may read the table but not write to it: a row pointed at a duplicate
    // after the re-pointing would be left pointing at a deleted product.
    void trava(const QString& tabela) { c_.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode")); }

    ConexaoPg& c_;
    const OpcoesMesclagem& opcoes_;
    ObservadorMesclagem& observador_;
    ResumoMesclagem resumo_;
    bool tabelasCriadas_ = false;
    qint64 anunciado_ = 0; // the highest ordinal handed to observador_.grupo
    qint64 ultimoAnuncio_ = 0; // the ordinal of the latest call, which is what the caption shows
    QElapsedTimer relogio_;
    // Groups of the batch in hand that have duplicates, with their duplicate lists; read only when a table fails.
    bool listasCarregadas_ = false;
    QList<qint64> ordens_;
    QStringList listas_;
};

MotorEmLotes::~MotorEmLotes()
{
    if (!tabelasCriadas_)
        return;
    try {
        c_.executa(QStringLiteral("drop table if exists pg_temp.mesclagem_grupos, pg_temp.mesclagem_mapa"));
    } catch (...) {
        // A broken connection takes its temporary tables with it.
    }
}

// The grouping of the run, numbered in the order of the per-group engine, kept on the server: a large store's
// groups never sit in the tool's memory all at once.
qint64 MotorEmLotes::preparaGrupos()
{
    QStringList agrupamento = {QStringLiteral("codbar")};
    if (!opcoes_.tirarCores)
        agrupamento << QStringLiteral("codpad");
    if (!opcoes_.tirarTamanhos)
        agrupamento << QStringLiteral("codtam");
    const QString chave = agrupamento.join(QStringLiteral(", "));

    QStringList sql = {
        QStringLiteral("insert into pg_temp.mesclagem_grupos (ordem, codbar, qua, codpad, codtam, cod)"),
        QStringLiteral("select row_number() over (order by ") + chave + QStringLiteral("), codbar, count(*), ")
            + (opcoes_.tirarCores ? QStringLiteral("null") : QStringLiteral("codpad")) + QStringLiteral(", ")
            + (opcoes_.tirarTamanhos ? QStringLiteral("null") : QStringLiteral("codtam")) + QStringLiteral(", max(cod)"),
        QStringLiteral("from mercador"),
        QStringLiteral("where codbar <> ''"),
    };
    Parametros parametros;
    if (!opcoes_.codbar.isEmpty()) {
        sql << QStringLiteral("and codbar = $1");
        parametros << opcoes_.codbar;
    }
    sql << QStringLiteral("group by ") + chave;

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("drop table if exists pg_temp.mesclagem_grupos, pg_temp.mesclagem_mapa"));
    tabelasCriadas_ = true;
    // Built from mercador's own columns so that every comparison below is the one the per-group lookup makes.
    c_.executa(QStringLiteral("create temp table mesclagem_grupos as"
                              " select 0::bigint as ordem, codbar, 0::bigint as qua, codpad, codtam, cod from mercador with no data"));
    c_.executa(QStringLiteral("create temp table mesclagem_mapa as"
                              " select 0::bigint as ordem, cod as duplicado, cod as sobrevivente from mercador with no data"));
    const qint64 total = c_.executa(sql.join(u'\n'), parametros).linhasAfetadas();
    c_.executa(QStringLiteral("alter table pg_temp.mesclagem_grupos add primary key (ordem)"));
    c_.executa(QStringLiteral("analyze pg_temp.mesclagem_grupos"));
    transacao.commit();
    return total;
}

Grupos MotorEmLotes::leLote(qint64 primeiro, qint64 ultimo)
{
    const dados::Resultado r = c_.executa(QStringLiteral("select codbar, qua, codpad, codtam, cod from pg_temp.mesclagem_grupos"
                                                         " where ordem between $1 and $2 order by ordem"),
                                          {primeiro, ultimo});
    Grupos lote;
    lote.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i) {
        Grupo g;
        g.codbar = r.texto(i, 0);
        g.qua = r.inteiro(i, 1);
        g.codpad = r.texto(i, 2);
        g.codtam = r.texto(i, 3);
        g.cod = r.inteiro(i, 4);
        lote.push_back(std::move(g));
    }
    return lote;
}

// Only the barcodes of a batch are held, for the caption; the whole groups are read again for the few that are
// ever redone one by one.
QStringList MotorEmLotes::leCodbars(qint64 primeiro, qint64 ultimo)
{
    const dados::Resultado r = c_.executa(
        QStringLiteral("select codbar from pg_temp.mesclagem_grupos where ordem between $1 and $2 order by ordem"), {primeiro, ultimo});
    QStringList codbars;
    codbars.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        codbars << r.texto(i, 0);
    return codbars;
}

void MotorEmLotes::anuncia(qint64 ordem, const QString& codbar)
{
    observador_.grupo(int(ordem), codbar);
    anunciado_ = std::max(anunciado_, ordem);
    ultimoAnuncio_ = ordem;
}

// Moves the gauge part-way through a long batch, never onto its last group: that one is announced after the commit,
// and a batch that fails is redone group by group from where the gauge stands.
void MotorEmLotes::passo(const QStringList& codbars, qint64 primeiro, int feitos)
{
    if (codbars.size() < LoteComProgresso || relogio_.elapsed() < IntervaloProgressoMs)
        return;
    const qint64 alvo = std::min(primeiro + qint64(codbars.size()) * feitos / PassosLote - 1, primeiro + qint64(codbars.size()) - 2);
    for (qint64 k = anunciado_ + 1; k <= alvo; ++k)
        anuncia(k, codbars[k - primeiro]);
    relogio_.restart();
}

void MotorEmLotes::carregaListas()
{
    if (listasCarregadas_)
        return;
    const dados::Resultado r = c_.executa(QStringLiteral("select ordem, string_agg(duplicado::text, ',' order by duplicado)"
                                                         " from pg_temp.mesclagem_mapa group by ordem order by ordem"));
    ordens_.clear();
    listas_.clear();
    for (int i = 0; i < r.linhas(); ++i) {
        ordens_ << r.inteiro(i, 0);
        listas_ << r.texto(i, 1);
    }
    listasCarregadas_ = true;
}

QString repontamentoLote(const QString& tabela)
{
    return QStringList{QStringLiteral("Update ") + tabela + QStringLiteral(" as t"), QStringLiteral("set codmer = m.sobrevivente"),
                       QStringLiteral("from pg_temp.mesclagem_mapa m"), QStringLiteral("where t.codmer = m.duplicado")}
        .join(u'\n');
}

qint64 MotorEmLotes::repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, QMap<qint64, QStringList>& erros)
{
    {
        dados::PontoDeSalvamento ponto(c_);
        try {
            trava(tabela);
            const qint64 n = c_.executa(repontamentoLote(tabela) + QStringLiteral("\nand m.ordem between $1 and $2"),
                                        {ordens_[de], ordens_[ate]})
                                 .linhasAfetadas();
            ponto.libera();
            return n;
        } catch (const dados::ErroBanco& e) {
            if (ErroDeAmbiente(e))
                throw;
            ponto.desfaz();
        }
    }
    return divideFaixa(tabela, de, ate, erros);
}

// Halves a failing range until the refusing groups stand alone: a few groups refused out of thousands cost a few
// dozen statements and savepoints instead of one per group.
qint64 MotorEmLotes::divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, QMap<qint64, QStringList>& erros)
{
    if (de == ate) {
        erros[ordens_[de]] << LinhaErro(tabela, listas_[de]);
        return 0;
    }
    const qsizetype meio = de + (ate - de) / 2;
    const qint64 n = repontaFaixa(tabela, de, meio, erros);
    return n + repontaFaixa(tabela, meio + 1, ate, erros);
}

// The batch statement on `tabela` failed and was undone: finds the groups whose own statement fails.
qint64 MotorEmLotes::repontaPorGrupo(const QString& tabela, QMap<qint64, QStringList>& erros)
{
    carregaListas();
    if (ordens_.isEmpty())
        return 0;
    // A table the database lacks refuses every group alike; no need to try them one by one.
    if (c_.executa(QStringLiteral("select to_regclass($1) is null"), {tabela}).texto(0, 0) == u"t") {
        for (qsizetype i = 0; i < ordens_.size(); ++i)
            erros[ordens_[i]] << LinhaErro(tabela, listas_[i]);
        return 0;
    }
    return divideFaixa(tabela, 0, ordens_.size() - 1, erros);
}

void MotorEmLotes::mesclaLote(const QStringList& codbars, qint64 primeiro)
{
    const qint64 ultimo = primeiro + codbars.size() - 1;
    const QStringList& tabelas = TabelasItens();
    QList<qint64> repontadas(tabelas.size(), 0);
    QMap<qint64, QStringList> erros;
    qint64 duplicados = 0;
    listasCarregadas_ = false;

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("truncate pg_temp.mesclagem_mapa"));

    // The lookup of every group of the batch at once, as the store stands now; colour and size match exactly.
    // The duplicates and the survivors stay as read until the batch ends.
    QStringList mapa = {QStringLiteral("insert into pg_temp.mesclagem_mapa (ordem, duplicado, sobrevivente)"),
                        QStringLiteral("select * from (select g.ordem, m.cod, g.cod"), QStringLiteral("from pg_temp.mesclagem_grupos g"),
                        QStringLiteral("join mercador m on m.codbar = g.codbar and m.cod <> g.cod")};
    if (!opcoes_.tirarCores)
        mapa << QStringLiteral("and m.codpad is not distinct from g.codpad");
    if (!opcoes_.tirarTamanhos)
        mapa << QStringLiteral("and m.codtam is not distinct from g.codtam");
    mapa << QStringLiteral("where g.ordem between $1 and $2 and g.qua >= 2");
    mapa << QStringLiteral("for update of m) x");
    duplicados = c_.executa(mapa.join(u'\n'), {primeiro, ultimo}).linhasAfetadas();
    c_.executa(QStringLiteral("select count(*) from (select 1 from mercador where cod in"
                              " (select cod from pg_temp.mesclagem_grupos where ordem between $1 and $2 and qua >= 2) for update) x"),
               {primeiro, ultimo});
    passo(codbars, primeiro, 1);

    if (duplicados > 0) {
        c_.executa(QStringLiteral("analyze pg_temp.mesclagem_mapa"));
        // A survivor deleted since the grouping gives way to the highest remaining duplicate of its group.
        const qint64 substituidos
            = c_.executa(QStringLiteral("update pg_temp.mesclagem_grupos g set cod = n.novo\n"
                                        "from (select m.ordem, max(m.duplicado) as novo from pg_temp.mesclagem_mapa m\n"
                                        "      where not exists (select 1 from mercador p where p.cod = m.sobrevivente)\n"
                                        "      group by m.ordem) n\n"
                                        "where g.ordem = n.ordem"))
                  .linhasAfetadas();
        if (substituidos > 0) {
            c_.executa(QStringLiteral("update pg_temp.mesclagem_mapa m set sobrevivente = g.cod from pg_temp.mesclagem_grupos g"
                                      " where g.ordem = m.ordem and m.sobrevivente <> g.cod"));
            duplicados -= c_.executa(QStringLiteral("delete from pg_temp.mesclagem_mapa where duplicado = sobrevivente")).linhasAfetadas();
        }
    }
    if (duplicados > 0) {
        // Counted rather than asked with exists: the planner would bet on finding a row at once and loop.
        if (c_.executa(QStringLiteral("select count(*) from pg_temp.mesclagem_mapa a"
                                      " join pg_temp.mesclagem_mapa b on b.duplicado = a.sobrevivente"))
                .inteiro(0, 0)
            > 0)
            throw LoteEncadeado{};
        passo(codbars, primeiro, 2);

        for (qsizetype i = 0; i < tabelas.size(); ++i) {
            bool falhou = false;
            {
                dados::PontoDeSalvamento ponto(c_);
                try {
                    trava(tabelas[i]);
                    repontadas[i] = c_.executa(repontamentoLote(tabelas[i])).linhasAfetadas();
                    ponto.libera();
                } catch (const dados::ErroBanco& e) {
                    if (ErroDeAmbiente(e))
                        throw;
                    ponto.desfaz();
                    falhou = true;
                }
            }
            if (falhou)
                repontadas[i] = repontaPorGrupo(tabelas[i], erros);
            passo(codbars, primeiro, 4 + int(i));
        }

        c_.executa(QStringLiteral("delete from mercador where cod in (select duplicado from pg_temp.mesclagem_mapa)"));
        passo(codbars, primeiro, 12);
        trava(QStringLiteral("IteTabPr"));
        c_.executa(QStringLiteral("delete from IteTabPr where codmer in (select duplicado from pg_temp.mesclagem_mapa)"));
        passo(codbars, primeiro, 13);
    }
    c_.executa(AtualizacaoSobrevivente(
        opcoes_, QStringLiteral("in (select cod from pg_temp.mesclagem_grupos where ordem between %1 and %2)").arg(primeiro).arg(ultimo)));
    passo(codbars, primeiro, 14);
    if (duplicados > 0) {
        // Last, although the per-group engine appends them first: a batch rolled back by a refused deletion must not
        // have drawn serial codes that the groups redone one by one would then miss. The new rows point at survivors
        // only, so no statement above would have touched them.
        c_.executa(QStringLiteral(
            "insert into mercodbar (codbar, codmer)\n"
            "select case when length(m.duplicado::text) < 6 then repeat('0', 6 - length(m.duplicado::text)) || m.duplicado::text\n"
            " else m.duplicado::text end, m.sobrevivente\n"
            "from pg_temp.mesclagem_mapa m order by m.ordem, m.duplicado"));
    }
    passo(codbars, primeiro, 15);
    transacao.commit();

    // The window hears of the batch as the per-group engine would have told it: each group, then its refused tables.
    auto e = erros.cbegin();
    for (; e != erros.cend() && e.key() <= anunciado_; ++e)
        for (const QString& linha : e.value())
            observador_.erro(linha);
    for (qint64 k = anunciado_ + 1; k <= ultimo; ++k) {
        anuncia(k, codbars[k - primeiro]);
        if (e != erros.cend() && e.key() == k) {
            for (const QString& linha : e.value())
                observador_.erro(linha);
            ++e;
        }
    }
    relogio_.restart();

    resumo_.duplicados += int(duplicados);
    resumo_.codigosExtras += int(duplicados);
    for (const QStringList& linhas : erros)
        resumo_.linhasErro += int(linhas.size());
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        resumo_.repontadas[i] += repontadas[i];
}

// Group by group it either goes through or stops at the group that the per-group engine would have stopped at,
// with that group's barcode in the caption.
void MotorEmLotes::refazPorGrupo(const Grupos& lote, qint64 primeiro)
{
    for (qsizetype i = 0; i < lote.size(); ++i) {
        const qint64 k = primeiro + i;
        if (k > anunciado_)
            anuncia(k, lote[i].codbar);
        try {
            MesclaGrupo(c_, opcoes_, lote[i], observador_, resumo_);
        } catch (...) {
            if (ultimoAnuncio_ != k)
                anuncia(k, lote[i].codbar);
            throw;
        }
    }
    relogio_.restart();
}

// The last group of the batch that starts at `primeiro`: it holds `tamanhoLote` groups with duplicates, and the
// single products between them, which cost little, up to a bound that keeps the batch's groups small in memory.
qint64 MotorEmLotes::fimDoLote(qint64 primeiro, qint64 total)
{
    const qint64 tamanho = std::max(1, opcoes_.tamanhoLote);
    const qint64 teto = std::min(total, primeiro + tamanho * GruposPorDuplicado - 1);
    const dados::Resultado r = c_.executa(QStringLiteral("select ordem from pg_temp.mesclagem_grupos where ordem between $1 and $2"
                                                         " and qua >= 2 order by ordem offset $3 limit 1"),
                                          {primeiro, teto, tamanho - 1});
    return r.linhas() > 0 ? r.inteiro(0, 0) : teto;
}

void MotorEmLotes::processa(qint64 primeiro, qint64 ultimo)
{
    while (primeiro <= ultimo) {
        bool ambiente = false;
        {
            const QStringList codbars = leCodbars(primeiro, ultimo);
            try {
                mesclaLote(codbars, primeiro);
                return;
            } catch (const dados::ErroConexaoPerdida& e) {
                throw dados::ErroConexaoPerdida(
                    QStringLiteral("A conexão com o banco caiu durante o lote dos grupos %1 a %2 (%3 a %4). Cada lote é gravado "
                                   "inteiro ou não é gravado: os grupos anteriores estão mesclados e nenhum deste lote ficou pela "
                                   "metade. Rode de novo para concluir.\n(%5)")
                        .arg(primeiro)
                        .arg(ultimo)
                        .arg(codbars.first(), codbars.last(), e.mensagem()),
                    e.sqlstate());
            } catch (const dados::ErroBanco& e) {
                ambiente = ErroDeAmbiente(e);
            } catch (const LoteEncadeado&) {
            }
        }
        // The batch was rolled back. A small one is redone group by group, which either goes through or stops
        // where the per-group engine would have stopped.
        if (ultimo - primeiro < LoteIndivisivel) {
            refazPorGrupo(leLote(primeiro, ultimo), primeiro);
            return;
        }
        // A lock held elsewhere or a busy server: its first group alone, by the per-group engine, says whether to
        // stop (at once, not after a dozen waits) or to go on with the rest as a batch.
        if (ambiente) {
            refazPorGrupo(leLote(primeiro, primeiro), primeiro);
            ++primeiro;
            continue;
        }
        // Otherwise a group of the batch refuses: halves, in order, find it at the cost of a few batches, where group
        // by group would cost a scan of every item table per group on a store without indexes.
        const qint64 meio = primeiro + (ultimo - primeiro) / 2;
        processa(primeiro, meio);
        processa(meio + 1, ultimo);
        return;
    }
}

ResumoMesclagem MotorEmLotes::roda()
{
    const qint64 total = preparaGrupos();
    resumo_.grupos = int(total);
    resumo_.repontadas.resize(TabelasItens().size());
    observador_.inicio(resumo_.grupos);
    relogio_.start();
    for (qint64 primeiro = 1; primeiro <= total;) {
        const qint64 ultimo = fimDoLote(primeiro, total);
        processa(primeiro, ultimo);
        primeiro = ultimo + 1;
    }
    return resumo_;
}

} // namespace

ResumoMesclagem MesclaEmLotes(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    MotorEmLotes motor(conexao, opcoes, observador);
    return motor.roda();
}

} // namespace mesclagem
