#include "app/core/MotorMesclagem.h"

#include <algorithm>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

const QString Grupos = QStringLiteral("pg_temp.mesclagem_grupos");
const QString Mapa = QStringLiteral("pg_temp.mesclagem_mapa");

// A batch that runs longer than this moves the gauge before it commits, so the window never looks stuck.
constexpr qint64 IntervaloProgressoMs = 200;
// A batch holds at most this many groups per group with duplicates it is meant to hold.
constexpr qint64 GruposPorDuplicado = 10;
// A failed batch this small (groups beyond the first) is merged a group at a time rather than halved.
constexpr qint64 LoteIndivisivel = 8;
// A small batch ends soon enough: announcing ahead is left to batches with something to show.
constexpr qsizetype LoteComProgresso = 64;
// A deadlock or serialization failure rolled the group back; it is tried this many times in all.
constexpr int TentativasImpasse = 3;
// The lock wait of the parts of a batch that met a blocker: long enough for a sale's own brief locks, short enough
// that halving down to the blocked group adds about a second to the one full wait.
const QString EsperaCurta = QStringLiteral("200ms");

} // namespace

MotorMesclagem::MotorMesclagem(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador,
                               const Diario* diario)
    : c_(conexao), opcoes_(opcoes), regras_(opcoes), observador_(observador), diario_(diario)
{
}

MotorMesclagem::~MotorMesclagem()
{
    if (!tabelasCriadas_)
        return;
    try {
        c_.executa(QStringLiteral("drop table if exists %1, %2").arg(Grupos, Mapa));
    } catch (...) {
        // A broken connection takes its temporary tables with it.
    }
}

ResumoMesclagem MotorMesclagem::roda()
{
    try {
        emAndamento_ = QStringLiteral("a leitura dos grupos");
        const qint64 total = agrupa();
        resumo_.grupos = int(total);
        resumo_.comDuplicados
            = int(c_.executa(QStringLiteral("select count(*) from %1 where qua >= 2").arg(Grupos)).inteiro(0, 0));
        resumo_.repontadas.resize(Regras::tabelasItens().size());
        observador_.inicio(resumo_.grupos);
        relogio_.start();
        for (qint64 primeiro = 1; primeiro <= total;) {
            emAndamento_ = QStringLiteral("a passagem para o grupo %1").arg(primeiro);
            const qint64 ultimo = fimDoLote(primeiro, total);
            esperaCurta_ = false;
            processa(primeiro, ultimo);
            primeiro = ultimo + 1;
        }
        return resumo_;
    } catch (const dados::ErroInterrompido& e) {
        throw MesclagemInterrompida(e, resumo_);
    } catch (const dados::ErroConexaoPerdida& e) {
        throw dados::ErroConexaoPerdida(
            QStringLiteral("A conexão com o banco caiu durante %1. Cada grupo é gravado inteiro ou não é gravado: os grupos "
                           "anteriores estão mesclados e nenhum ficou pela metade. Rode de novo para concluir.\n(%2)")
                .arg(emAndamento_, e.mensagem()),
            e.sqlstate());
    }
}

// The grouping of the run, numbered in a fixed order, kept on the server: a large store's groups never sit in the
// tool's memory all at once, and a run is reproducible (a dry run is comparable with the real one).
qint64 MotorMesclagem::agrupa()
{
    const QString chave = regras_.chave().join(QStringLiteral(", "));
    QStringList sql = {
        QStringLiteral("insert into %1 (ordem, codbar, qua, codpad, codtam, cod)").arg(Grupos),
        QStringLiteral("select row_number() over (order by %1), codbar, count(*), %2, %3, %4")
            .arg(chave, regras_.corDoGrupo(), regras_.tamanhoDoGrupo(), Regras::sobrevivente(QStringLiteral("cod"))),
        QStringLiteral("from mercador"),
        QStringLiteral("where ") + Regras::podeAgrupar(QString()),
    };
    Parametros parametros;
    if (!opcoes_.codbar.isEmpty()) {
        sql << QStringLiteral("and codbar = $1");
        parametros << opcoes_.codbar;
    }
    sql << QStringLiteral("group by ") + chave;

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("drop table if exists %1, %2").arg(Grupos, Mapa));
    tabelasCriadas_ = true;
    // Built from mercador's own columns so that every comparison with a product is made on the column's own type.
    c_.executa(QStringLiteral("create temp table mesclagem_grupos as"
                              " select 0::bigint as ordem, codbar, 0::bigint as qua, codpad, codtam, cod from mercador with no data"));
    c_.executa(QStringLiteral("create temp table mesclagem_mapa as"
                              " select 0::bigint as ordem, cod as duplicado, cod as sobrevivente from mercador with no data"));
    const qint64 total = c_.executa(sql.join(u'\n'), parametros).linhasAfetadas();
    c_.executa(QStringLiteral("alter table %1 add primary key (ordem)").arg(Grupos));
    c_.executa(QStringLiteral("analyze %1").arg(Grupos));
    transacao.commit();
    return total;
}

// The last group of the batch that starts at `primeiro`: it holds `tamanhoLote` groups with duplicates, and the
// single products between them, which cost little, up to a bound that keeps the batch's groups small in memory.
qint64 MotorMesclagem::fimDoLote(qint64 primeiro, qint64 total)
{
    const qint64 tamanho = std::max(1, opcoes_.tamanhoLote);
    const qint64 teto = std::min(total, primeiro + tamanho * GruposPorDuplicado - 1);
    const dados::Resultado r = c_.executa(QStringLiteral("select ordem from %1 where ordem between $1 and $2"
                                                         " and qua >= 2 order by ordem offset $3 limit 1")
                                              .arg(Grupos),
                                          {primeiro, teto, tamanho - 1});
    return r.linhas() > 0 ? r.inteiro(0, 0) : teto;
}

// Only the barcodes of a batch are held, for the caption.
QStringList MotorMesclagem::leCodbars(qint64 primeiro, qint64 ultimo)
{
    const dados::Resultado r
        = c_.executa(QStringLiteral("select codbar from %1 where ordem between $1 and $2 order by ordem").arg(Grupos), {primeiro, ultimo});
    QStringList codbars;
    codbars.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        codbars << r.texto(i, 0);
    return codbars;
}

void MotorMesclagem::processa(qint64 primeiro, qint64 ultimo)
{
    while (primeiro <= ultimo) {
        const Desfecho desfecho = tentaLote(primeiro, ultimo);
        if (desfecho == Desfecho::Gravado)
            return;
        // A lock held elsewhere: the parts are tried with a brief wait, so the blocked group is found, and the run
        // stops there, without a second full wait.
        if (desfecho == Desfecho::Bloqueado)
            esperaCurta_ = true;
        // The batch was rolled back. A small one goes a group at a time: each either goes through or stops the run.
        if (ultimo - primeiro < LoteIndivisivel) {
            for (qint64 k = primeiro; k <= ultimo; ++k)
                mesclaSozinho(k);
            return;
        }
        // A busy server: the first group alone says whether to stop or to go on with the rest as a batch.
        if (desfecho == Desfecho::Ambiente) {
            mesclaSozinho(primeiro);
            ++primeiro;
            continue;
        }
        // Otherwise a group of the batch refuses, or the store changed under the run: halves, in order, find the
        // group at the cost of a few batches, where one at a time would scan every item table per group.
        const qint64 meio = primeiro + (ultimo - primeiro) / 2;
        processa(primeiro, meio);
        processa(meio + 1, ultimo);
        return;
    }
}

MotorMesclagem::Desfecho MotorMesclagem::tentaLote(qint64 primeiro, qint64 ultimo)
{
    Lote lote;
    lote.primeiro = primeiro;
    lote.codbars = leCodbars(primeiro, ultimo);
    emAndamento_ = QStringLiteral("o lote dos grupos %1 a %2 (%3 a %4)")
                       .arg(QString::number(primeiro), QString::number(ultimo), lote.codbars.first(), lote.codbars.last());
    try {
        return mesclaLote(lote) ? Desfecho::Gravado : Desfecho::Encadeado;
    } catch (const dados::ErroInterrompido&) {
        throw;
    } catch (const dados::ErroConexaoPerdida&) {
        throw;
    } catch (const dados::ErroBloqueio&) {
        return Desfecho::Bloqueado;
    } catch (const dados::ErroAmbiente&) {
        return Desfecho::Ambiente;
    } catch (const dados::ErroBanco&) {
        return Desfecho::Recusado;
    }
}

// One group as a batch of its own. It goes through, or stops the run with that group's barcode in the caption and an
// error that says what became of it.
void MotorMesclagem::mesclaSozinho(qint64 ordem)
{
    Lote lote;
    lote.primeiro = ordem;
    lote.codbars = leCodbars(ordem, ordem);
    const QString& codbar = lote.codbars.first();
    emAndamento_ = QStringLiteral("o grupo ") + codbar;
    if (ordem > anunciado_)
        anuncia(ordem, codbar);
    const auto mostraParada = [&] {
        if (ultimoAnuncio_ != ordem)
            anuncia(ordem, codbar);
    };
    for (int tentativa = 1;; ++tentativa) {
        try {
            // One group cannot chain into itself.
            mesclaLote(lote);
            return;
        } catch (const dados::ErroBloqueio& e) {
            mostraParada();
            throw dados::ErroBloqueio(QStringLiteral("%1\nO grupo %2 ficou como estava; os grupos anteriores já estão mesclados. "
                                                     "Feche os programas que estão usando esses dados e rode de novo.")
                                          .arg(e.mensagem(), codbar),
                                      e.sqlstate());
        } catch (const dados::ErroImpasse&) {
            if (tentativa >= TentativasImpasse) {
                mostraParada();
                throw;
            }
        } catch (...) {
            mostraParada();
            throw;
        }
    }
}

// The merge of one batch, in one transaction. Order matters: the mapping locks what it maps before anything moves;
// survivors are settled before anything points at them; rows are re-pointed before the products they pointed at are
// deleted; the extra barcodes come last (see there). False: the batch chains and was rolled back untouched.
bool MotorMesclagem::mesclaLote(Lote& lote)
{
    const auto& tabelas = Regras::tabelasItens();
    lote.repontadas.fill(0, tabelas.size());
    lote.erros.clear();
    lote.recusas.clear();
    listasCarregadas_ = false;

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    if (esperaCurta_)
        c_.executa(QStringLiteral("set local lock_timeout = '%1'").arg(EsperaCurta));
    c_.executa(QStringLiteral("truncate %1").arg(Mapa));
    lote.duplicados = mapeiaDuplicados(lote);
    passo(lote, Passo::Mapa);
    if (lote.duplicados > 0) {
        lote.duplicados -= substituiSobreviventesAusentes();
        passo(lote, Passo::Substitutos);
    }
    if (lote.duplicados > 0) {
        if (encadeado())
            return false;
        passo(lote, Passo::Encadeamento);
        repontaItens(lote);
        c_.executa(diario_ ? diario_->exclusaoDuplicados(Mapa) : Regras::exclusaoDuplicados(Mapa));
        passo(lote, Passo::Duplicados);
        trava(Regras::tabelaPrecos());
        c_.executa(diario_ ? diario_->exclusaoPrecos(Mapa) : Regras::exclusaoPrecos(Mapa));
        passo(lote, Passo::Precos);
    }
    QString grupos = QStringLiteral("in (select cod from %1 where ordem between %2 and %3").arg(Grupos).arg(lote.primeiro).arg(lote.ultimo());
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        grupos += QStringLiteral(" and ordem <> ") + QString::number(it.key());
    // The survivors as they were, journalled for exactly the groups the update changes.
    if (diario_)
        c_.executa(diario_->grupos(Grupos, grupos + u')'));
    c_.executa(regras_.atualizacaoSobrevivente(grupos + u')'));
    passo(lote, Passo::Sobreviventes);
    // Last, although nothing above reads them: a batch rolled back after drawing serial codes of mercodbar would make
    // the groups merged after it draw others. The new rows point at survivors only, so no re-pointing touches them.
    if (lote.duplicados > 0)
        c_.executa(diario_ ? diario_->insercaoCodigosExtras(Mapa) : Regras::insercaoCodigosExtras(Mapa));
    passo(lote, Passo::CodigosExtras);
    transacao.commit();
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        lote.erros[it.key()] = QStringList{it.value()};
    relata(lote);
    return true;
}

// The lookup of every group of the batch at once, as the store stands now. The duplicates and the survivors stay as
// read until the batch ends: another session can neither change nor delete them in between.
qint64 MotorMesclagem::mapeiaDuplicados(const Lote& lote)
{
    const QString sql = QStringList{
        QStringLiteral("insert into %1 (ordem, duplicado, sobrevivente)").arg(Mapa),
        QStringLiteral("select * from (select g.ordem, m.cod, g.cod"),
        QStringLiteral("from %1 g").arg(Grupos),
        QStringLiteral("join mercador m on ") + regras_.pertence(QStringLiteral("m"), QStringLiteral("g")) + QStringLiteral(" and m.cod <> g.cod"),
        QStringLiteral("where g.ordem between $1 and $2 and g.qua >= 2"),
        QStringLiteral("for update of m) x"),
    }.join(u'\n');
    const qint64 duplicados = c_.executa(sql, {lote.primeiro, lote.ultimo()}).linhasAfetadas();
    c_.executa(QStringLiteral("select count(*) from (select 1 from mercador where cod in"
                              " (select cod from %1 where ordem between $1 and $2 and qua >= 2) for update) x")
                   .arg(Grupos),
               {lote.primeiro, lote.ultimo()});
    return duplicados;
}

// A survivor deleted since the grouping gives way to the highest remaining duplicate of its group. Answers how many
// duplicates became survivors.
qint64 MotorMesclagem::substituiSobreviventesAusentes()
{
    c_.executa(QStringLiteral("analyze %1").arg(Mapa));
    const qint64 substituidos
        = c_.executa(QStringLiteral("update %1 g set cod = n.novo\n"
                                    "from (select m.ordem, %3 as novo from %2 m\n"
                                    "      where not exists (select 1 from mercador p where p.cod = m.sobrevivente)\n"
                                    "      group by m.ordem) n\n"
                                    "where g.ordem = n.ordem")
                         .arg(Grupos, Mapa, Regras::sobrevivente(QStringLiteral("m.duplicado"))))
              .linhasAfetadas();
    if (substituidos == 0)
        return 0;
    c_.executa(QStringLiteral("update %2 m set sobrevivente = g.cod from %1 g where g.ordem = m.ordem and m.sobrevivente <> g.cod")
                   .arg(Grupos, Mapa));
    return c_.executa(QStringLiteral("delete from %1 where duplicado = sobrevivente").arg(Mapa)).linhasAfetadas();
}

// A survivor that is a duplicate in another group of the same batch (the store changed under the run): one
// set-based pass would not re-point in two hops as merging the groups one after the other does.
bool MotorMesclagem::encadeado()
{
    // Counted rather than asked with exists: the planner would bet on finding a row at once and loop.
    return c_.executa(QStringLiteral("select count(*) from %1 a join %1 b on b.duplicado = a.sobrevivente").arg(Mapa)).inteiro(0, 0) > 0;
}

// Re-points every item table for the batch. A group that a table refuses (a trigger, a constraint, a privilege) would
// lose rows if the others went on: it leaves the batch whole, the tables are re-pointed again without it, and it is
// reported with its first refusing table and the server's reason.
void MotorMesclagem::repontaItens(Lote& lote)
{
    const auto& tabelas = Regras::tabelasItens();
    for (;;) {
        dados::PontoDeSalvamento antes(c_);
        const qsizetype recusadas = lote.recusas.size();
        lote.erros.clear();
        for (qsizetype i = 0; i < tabelas.size(); ++i) {
            lote.repontadas[i] = repontaTabela(tabelas[i], lote);
            passo(lote, Passo::Itens, int(i));
        }
        if (lote.recusas.size() == recusadas) {
            antes.libera();
            return;
        }
        antes.desfaz();
        lote.duplicados -= tiraRecusados(lote);
        listasCarregadas_ = false;
    }
}

qint64 MotorMesclagem::tiraRecusados(const Lote& lote)
{
    QStringList ordens;
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        ordens << QString::number(it.key());
    return c_.executa(QStringLiteral("delete from %1 where ordem in (%2)").arg(Mapa, ordens.join(u','))).linhasAfetadas();
}

// Until the batch commits, other sessions may read the table but not write to it: a row pointed at a duplicate after
// the re-pointing would be left pointing at a deleted product.
void MotorMesclagem::trava(const QString& tabela)
{
    c_.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode"));
}

// The re-pointing of `tabela` for the mapped groups (narrowed by `condicao`), journalled row by row when the run keeps
// a journal.
QString MotorMesclagem::repontamento(const QString& tabela, const QString& condicao) const
{
    return diario_ ? diario_->repontamento(tabela, Mapa, condicao) : Regras::repontamento(tabela, Mapa) + condicao;
}

// The whole batch's re-pointing of one table; where the table refuses, the groups it refuses are found and listed,
// and the others' rows still move.
qint64 MotorMesclagem::repontaTabela(const QString& tabela, Lote& lote)
{
    dados::PontoDeSalvamento ponto(c_);
    try {
        trava(tabela);
        const qint64 n = c_.executa(repontamento(tabela)).linhasAfetadas();
        ponto.libera();
        return n;
    } catch (const dados::ErroAmbiente&) {
        throw;
    } catch (const dados::ErroTabelaInexistente&) {
        // Nothing of a table the database lacks can be left behind: every group is told, and goes on.
        ponto.desfaz();
        carregaListas();
        for (qsizetype i = 0; i < ordens_.size(); ++i)
            lote.erros[ordens_[i]] << Regras::linhaErro(tabela, listas_[i]);
        return 0;
    } catch (const dados::ErroBanco& e) {
        ponto.desfaz();
        carregaListas();
        return ordens_.isEmpty() ? 0 : divideFaixa(tabela, 0, ordens_.size() - 1, e.motivo(), lote);
    }
}

// Tries the groups de..ate (positions in ordens_) together, halving where they fail until the refusing groups stand
// alone: a few groups refused out of thousands cost a few dozen statements and savepoints instead of one per group.
qint64 MotorMesclagem::repontaFaixa(const QString& tabela, qsizetype de, qsizetype ate, Lote& lote)
{
    dados::PontoDeSalvamento ponto(c_);
    try {
        trava(tabela);
        const qint64 n = c_.executa(repontamento(tabela, QStringLiteral("\nand m.ordem between $1 and $2")),
                                    {ordens_[de], ordens_[ate]})
                             .linhasAfetadas();
        ponto.libera();
        return n;
    } catch (const dados::ErroAmbiente&) {
        throw;
    } catch (const dados::ErroBanco& e) {
        ponto.desfaz();
        return divideFaixa(tabela, de, ate, e.motivo(), lote);
    }
}

// The groups de..ate failed together with `motivo`: each half is tried on its own, down to the single groups that
// refuse; a group keeps the first table that refused it.
qint64 MotorMesclagem::divideFaixa(const QString& tabela, qsizetype de, qsizetype ate, const QString& motivo, Lote& lote)
{
    if (de == ate) {
        if (!lote.recusas.contains(ordens_[de]))
            lote.recusas.insert(ordens_[de], Regras::linhaRecusa(tabela, listas_[de], motivo));
        return 0;
    }
    const qsizetype meio = de + (ate - de) / 2;
    const qint64 n = repontaFaixa(tabela, de, meio, lote);
    return n + repontaFaixa(tabela, meio + 1, ate, lote);
}

void MotorMesclagem::carregaListas()
{
    if (listasCarregadas_)
        return;
    const dados::Resultado r = c_.executa(QStringLiteral("select ordem, string_agg(duplicado::text, ',' order by duplicado)"
                                                         " from %1 group by ordem order by ordem")
                                              .arg(Mapa));
    ordens_.clear();
    listas_.clear();
    for (int i = 0; i < r.linhas(); ++i) {
        ordens_ << r.inteiro(i, 0);
        listas_ << r.texto(i, 1);
    }
    listasCarregadas_ = true;
}

// The window hears of a committed batch group by group: each group, then its refused tables.
void MotorMesclagem::relata(const Lote& lote)
{
    auto e = lote.erros.cbegin();
    for (; e != lote.erros.cend() && e.key() <= anunciado_; ++e)
        for (const QString& linha : e.value())
            observador_.erro(linha);
    for (qint64 k = anunciado_ + 1; k <= lote.ultimo(); ++k) {
        anuncia(k, lote.codbars[k - lote.primeiro]);
        if (e != lote.erros.cend() && e.key() == k) {
            for (const QString& linha : e.value())
                observador_.erro(linha);
            ++e;
        }
    }
    relogio_.restart();

    resumo_.gruposRecusados += int(lote.recusas.size());
    resumo_.gravados = int(lote.ultimo());
    resumo_.duplicados += int(lote.duplicados);
    resumo_.codigosExtras += int(lote.duplicados);
    for (const QStringList& linhas : lote.erros)
        resumo_.linhasErro += int(linhas.size());
    for (qsizetype i = 0; i < lote.repontadas.size(); ++i)
        resumo_.repontadas[i] += lote.repontadas[i];
}

void MotorMesclagem::anuncia(qint64 ordem, const QString& codbar)
{
    observador_.grupo(int(ordem), codbar);
    anunciado_ = std::max(anunciado_, ordem);
    ultimoAnuncio_ = ordem;
}

// Moves the gauge part-way through a long batch, never onto its last group: that one is announced after the commit,
// and a batch that fails is redone from where the gauge stands.
void MotorMesclagem::passo(const Lote& lote, Passo p, int tabela)
{
    const qsizetype grupos = lote.codbars.size();
    if (grupos < LoteComProgresso || relogio_.elapsed() < IntervaloProgressoMs)
        return;
    const int tabelas = int(Regras::tabelasItens().size());
    const int total = int(Passo::Fim) - 1 + tabelas;
    const int feitos = p < Passo::Itens ? int(p) + 1 : p == Passo::Itens ? int(p) + tabela + 1 : int(p) + tabelas;
    const qint64 alvo = std::min(lote.primeiro + qint64(grupos) * feitos / total - 1, lote.primeiro + qint64(grupos) - 2);
    for (qint64 k = anunciado_ + 1; k <= alvo; ++k)
        anuncia(k, lote.codbars[k - lote.primeiro]);
    relogio_.restart();
}

} // namespace mesclagem
