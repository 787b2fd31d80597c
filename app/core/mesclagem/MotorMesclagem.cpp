#include "app/core/mesclagem/MotorMesclagem.h"

#include <QThread>

#include <algorithm>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// The run's working relations: temporary tables, or, for a role that may not create them, common table expressions
// of the same names that the tool fills from what it holds (see executa).
const QString TabelaGrupos = QStringLiteral("pg_temp.mesclagem_grupos");
const QString TabelaMapa = QStringLiteral("pg_temp.mesclagem_mapa");
const QString NomeGrupos = QStringLiteral("mesclagem_grupos");
const QString NomeMapa = QStringLiteral("mesclagem_mapa");
const QString Cursor = QStringLiteral("mesclagem_grupos_lidos");

// A batch holds at most this many groups per group with duplicates it is meant to hold.
constexpr qint64 GruposPorDuplicado = 10;
// A failed batch this small (groups beyond the first) is merged a group at a time rather than halved.
constexpr qint64 LoteIndivisivel = 8;
// The first batch of a run bounded by time: small enough that a slow store stalls its sales briefly, large enough
// that a fast one soon grows out of it.
constexpr qint64 TamanhoInicial = 500;
// A batch holds its products as long as it runs, the item tables only from their final pass on. A sale of one of
// the batch's few products may wait this many times what a sale of any other waits.
constexpr qint64 LotePorRetencao = 4;
// The second pass's locks are tried this many times, this many milliseconds apart, before the batch goes in one pass.
constexpr int TentativasSemEspera = 10;
constexpr unsigned long PausaSemEspera = 20;
// A table held by sessions that do not wait for the batch (a vacuum, an analyze, a transaction that does not touch the
// batch's rows) lets go of it by itself: the second pass is tried again, holding nothing meanwhile, for this long.
constexpr qint64 EsperaSemFilaMs = 1000;
// Batches the cost per group is fitted over: enough to smooth noise, few enough to follow a run that slows down.
constexpr qsizetype JanelaMedidas = 12;
// A deadlock or serialization failure rolled the group back; it is tried this many times in all.
constexpr int TentativasImpasse = 3;
// The lock wait of the parts of a batch that met a blocker: long enough for a sale's own brief locks, short enough
// that halving down to the blocked group adds about a second to the one full wait.
const QString EsperaCurta = QStringLiteral("200ms");

// A lock of the second pass was not to be had without waiting: the batch is rolled back and done in one pass.
struct LoteDisputado {};

} // namespace

MotorMesclagem::MotorMesclagem(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador, const Diario* diario)
    : c_(conexao), opcoes_(opcoes), regras_(opcoes), observador_(observador), diario_(diario)
{}

MotorMesclagem::~MotorMesclagem()
{
    if (!tabelasCriadas_)
        return;
    try {
        if (semTemporarias_)
            c_.executa(QStringLiteral("close ") + Cursor);
        else
            c_.executa(QStringLiteral("drop table if exists %1, %2").arg(TabelaGrupos, TabelaMapa));
    } catch (...) {
        // A broken connection takes its temporary tables and cursors with it.
    }
}

ResumoMesclagem MotorMesclagem::roda()
{
    try {
        emAndamento_ = QStringLiteral("a leitura dos grupos");
        const qint64 total = agrupa();
        resumo_.grupos = int(total);
        if (!semTemporarias_)
            resumo_.comDuplicados
                = int(c_.executa(QStringLiteral("select count(*) from %1 where qua >= 2").arg(TabelaGrupos)).inteiro(0, 0));
        resumo_.repontadas.resize(Regras::tabelasItens().size());
        observador_.inicio(resumo_.grupos);
        const qint64 maximo = std::max(1, opcoes_.tamanhoLote);
        tamanho_ = opcoes_.limiteLoteMs > 0 ? std::min(maximo, TamanhoInicial) : maximo;
        for (qint64 primeiro = 1; primeiro <= total;) {
            emAndamento_ = QStringLiteral("a passagem para o grupo %1").arg(primeiro);
            const qint64 ultimo = fimDoLote(primeiro, total);
            esperaCurta_ = false;
            divisoes_ = 0;
            retidoMs_ = -1;
            QElapsedTimer relogio;
            relogio.start();
            processa(primeiro, ultimo);
            // Only a full batch that went through whole says how long a batch of its size takes and holds.
            if (loteCheio_ && divisoes_ == 0 && retidoMs_ >= 0)
                ajustaTamanho(retidoMs_, relogio.elapsed());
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
    semTemporarias_ = c_.executa(QStringLiteral("select has_database_privilege(current_database(), 'TEMPORARY')")).texto(0, 0) != u"t";
    grupos_ = semTemporarias_ ? NomeGrupos : TabelaGrupos;
    mapa_ = semTemporarias_ ? NomeMapa : TabelaMapa;
    if (semTemporarias_)
        return agrupaSemTemporarias();

    Parametros parametros;
    const QString sql
        = QStringLiteral("insert into %1 (ordem, codbar, qua, codpad, codtam, cod)\n").arg(TabelaGrupos) + selecaoGrupos(parametros);

    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(QStringLiteral("drop table if exists %1, %2").arg(TabelaGrupos, TabelaMapa));
    tabelasCriadas_ = true;
    // Built from mercador's own columns so that every comparison with a product is made on the column's own type.
    c_.executa(QStringLiteral("create temp table mesclagem_grupos as"
                              " select 0::bigint as ordem, codbar, 0::bigint as qua, codpad, codtam, cod from mercador with no data"));
    c_.executa(QStringLiteral("create temp table mesclagem_mapa as"
                              " select 0::bigint as ordem, cod as duplicado, cod as sobrevivente from mercador with no data"));
    const qint64 total = c_.executa(sql, parametros).linhasAfetadas();
    c_.executa(QStringLiteral("alter table %1 add primary key (ordem)").arg(TabelaGrupos));
    c_.executa(QStringLiteral("analyze %1").arg(TabelaGrupos));
    transacao.commit();
    return total;
}

// The run's groups, numbered (see Regras::grupos).
QString MotorMesclagem::selecaoGrupos(Parametros& parametros) const
{
    if (!opcoes_.codbar.isEmpty())
        parametros << opcoes_.codbar;
    return regras_.grupos(!opcoes_.codbar.isEmpty());
}

// Without temporary tables the grouping waits in a cursor held on the server and comes over a batch at a time; its
// texts travel as the database's own bytes, so that a store in another encoding matches exactly as on the server.
qint64 MotorMesclagem::agrupaSemTemporarias()
{
    const dados::Resultado tipos = c_.executa(
        QStringLiteral("select attname, format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'mercador'::regclass"
                       " and attname in ('cod', 'codbar', 'codpad', 'codtam')"));
    for (int i = 0; i < tipos.linhas(); ++i)
        tipos_.insert(tipos.texto(i, 0), tipos.texto(i, 1));
    codificacao_ = c_.executa(QStringLiteral("select getdatabaseencoding()")).texto(0, 0);
    const auto bytes
        = [this](const QString& coluna) { return QStringLiteral("encode(convert_to(%1::text, '%2'), 'hex')").arg(coluna, codificacao_); };
    Parametros parametros;
    const QString sql = QStringList{
        QStringLiteral("declare %1 no scroll cursor with hold for").arg(Cursor),
        QStringLiteral("select g.ordem, %1, g.qua, %2, %3, g.cod, g.codbar, count(*) over (), count(*) filter (where g.qua >= 2) over ()")
            .arg(bytes(QStringLiteral("g.codbar")), bytes(QStringLiteral("g.codpad")), bytes(QStringLiteral("g.codtam"))),
        QStringLiteral("from (") + selecaoGrupos(parametros) + QStringLiteral(") g(ordem, codbar, qua, codpad, codtam, cod)"),
        QStringLiteral("order by g.ordem"),
    }.join(u'\n');
    dados::Transacao transacao(c_);
    c_.executa(QStringLiteral("set local work_mem = '256MB'"));
    c_.executa(sql, parametros);
    tabelasCriadas_ = true;
    transacao.commit();
    lidos_ = 0;
    const qint64 total = buscaGrupos(1);
    return total;
}

// Brings the held grouping over up to group `ate`; answers the run's number of groups.
qint64 MotorMesclagem::buscaGrupos(qint64 ate)
{
    if (ate <= lidos_)
        return totalGrupos_;
    const dados::Resultado r = c_.executa(QStringLiteral("fetch forward %1 from %2").arg(ate - lidos_).arg(Cursor));
    for (int i = 0; i < r.linhas(); ++i) {
        GrupoLido g;
        g.ordem = r.inteiro(i, 0);
        g.codbar = r.texto(i, 1);
        g.qua = r.inteiro(i, 2);
        g.codpad = r.texto(i, 3);
        g.codtam = r.texto(i, 4);
        g.cod = r.inteiro(i, 5);
        g.legenda = r.texto(i, 6);
        if (lidos_ == 0) {
            totalGrupos_ = r.inteiro(i, 7);
            resumo_.comDuplicados = int(r.inteiro(i, 8));
        }
        lidos_ = g.ordem;
        gruposLidos_.append(g);
    }
    return totalGrupos_;
}

// The last group of the batch that starts at `primeiro`: it holds `tamanhoLote` groups with duplicates, and the
// single products between them, which cost little, up to a bound that keeps the batch's groups small in memory.
qint64 MotorMesclagem::fimDoLote(qint64 primeiro, qint64 total)
{
    const qint64 tamanho = tamanho_;
    loteCheio_ = false;
    const qint64 teto = std::min(total, primeiro + tamanho * GruposPorDuplicado - 1);
    if (semTemporarias_) {
        while (!gruposLidos_.isEmpty() && gruposLidos_.first().ordem < primeiro)
            gruposLidos_.removeFirst();
        buscaGrupos(teto);
        qint64 comDuplicados = 0;
        for (const GrupoLido& g : std::as_const(gruposLidos_))
            if (g.ordem <= teto && g.qua >= 2 && ++comDuplicados == tamanho) {
                loteCheio_ = true;
                return g.ordem;
            }
        return teto;
    }
    const dados::Resultado r = c_.executa(QStringLiteral("select ordem from %1 where ordem between $1 and $2"
                                                         " and qua >= 2 order by ordem offset $3 limit 1")
                                              .arg(TabelaGrupos),
                                          {primeiro, teto, tamanho - 1});
    loteCheio_ = r.linhas() > 0;
    return loteCheio_ ? r.inteiro(0, 0) : teto;
}

// From the moment a batch locks the item tables until it commits, sales wait for it; its products (duplicates and
// survivors) wait for the whole batch. Each time is taken as a fixed part (in a store without an index on codmer, a
// scan of every item table) plus a part per group, fitted over the last batches; the next batch is sized to end
// within both bounds. Where the fixed part alone passes a bound, smaller batches would not stall sales less, only take
// longer: the batch is then sized so that the fixed part is half of it. Sizes change by at most four times from one
// batch to the next, so one slow moment does not throw the run off.
void MotorMesclagem::ajustaTamanho(qint64 retidoMs, qint64 loteMs)
{
    if (opcoes_.limiteLoteMs <= 0)
        return;
    const qint64 maximo = std::max(1, opcoes_.tamanhoLote);
    const Medida retido = {tamanho_, double(std::max<qint64>(retidoMs, 1))};
    const Medida inteiro = {tamanho_, double(std::max<qint64>(loteMs, 1))};
    const auto proximo = [&](const QList<Medida>& retidas, const QList<Medida>& inteiras) {
        return std::min(proximoTamanho(retidas, porGrupo_, opcoes_.limiteLoteMs, maximo),
                        proximoTamanho(inteiras, porGrupoLote_, opcoes_.limiteLoteMs * LotePorRetencao, maximo));
    };
    // The first batch also pays for what the run does once (a cold cache, the first plans): it is not a measure.
    if (primeiraMedida_) {
        primeiraMedida_ = false;
        tamanho_ = proximo({retido}, {inteiro});
        return;
    }
    medidas_.append(retido);
    medidasLote_.append(inteiro);
    if (medidas_.size() > JanelaMedidas) {
        medidas_.removeFirst();
        medidasLote_.removeFirst();
    }
    tamanho_ = proximo(medidas_, medidasLote_);
}

qint64 MotorMesclagem::proximoTamanho(const QList<Medida>& medidas, double& porGrupo, qint64 limiteMs, qint64 maximo)
{
    const auto [t, e] = medidas.last();
    double alvo = double(t) * double(limiteMs) / e;
    // A least-squares line through the batches, when their sizes differ enough to tell a slope from noise.
    qint64 menor = t, maior = t;
    double st = 0, se = 0, stt = 0, ste = 0;
    for (const auto& [ti, ei] : medidas) {
        menor = std::min(menor, ti);
        maior = std::max(maior, ti);
        st += double(ti);
        se += ei;
        stt += double(ti) * double(ti);
        ste += double(ti) * ei;
    }
    const double n = double(medidas.size());
    if (2 * maior >= 3 * menor) {
        const double inclinacao = (n * ste - st * se) / (n * stt - st * st);
        if (inclinacao > 0)
            porGrupo = inclinacao;
        else if (porGrupo <= 0)
            alvo = double(t) * 4;
    }
    // Batches of about one size tell nothing of the cost per group: the last one known still holds, and only the fixed
    // part is taken anew. Scaling by the time alone would shrink a batch with a large fixed part without end.
    if (porGrupo > 0) {
        const double fixo = std::max(0.0, e - porGrupo * double(t));
        alvo = fixo < double(limiteMs) / 2 ? (double(limiteMs) - fixo) / porGrupo : fixo / porGrupo;
    }
    const double proximo = std::clamp(alvo, double(t) / 4, double(t) * 4);
    return std::clamp<qint64>(qint64(proximo), 1, maximo);
}

// Only the barcodes of a batch are held, for the caption.
QStringList MotorMesclagem::leCodbars(qint64 primeiro, qint64 ultimo)
{
    if (semTemporarias_) {
        QStringList codbars;
        for (qint64 k = primeiro; k <= ultimo; ++k)
            codbars << lido(k).legenda;
        return codbars;
    }
    const dados::Resultado r = c_.executa(
        QStringLiteral("select codbar from %1 where ordem between $1 and $2 order by ordem").arg(TabelaGrupos), {primeiro, ultimo});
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
        ++divisoes_;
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

// One group as a batch of its own. It goes through, or stops the run with an error that says what became of it; the
// caption stays on the last group written.
void MotorMesclagem::mesclaSozinho(qint64 ordem)
{
    Lote lote;
    lote.primeiro = ordem;
    lote.codbars = leCodbars(ordem, ordem);
    const QString& codbar = lote.codbars.first();
    emAndamento_ = QStringLiteral("o grupo ") + codbar;
    for (int tentativa = 1;; ++tentativa) {
        try {
            // One group cannot chain into itself.
            mesclaLote(lote);
            return;
        } catch (const dados::ErroBloqueio& e) {
            throw dados::ErroBloqueio(QStringLiteral("%1\nO grupo %2 ficou como estava; os grupos anteriores já estão mesclados. "
                                                     "Feche os programas que estão usando esses dados e rode de novo.")
                                          .arg(e.mensagem(), codbar),
                                      e.sqlstate());
        } catch (const dados::ErroImpasse&) {
            if (tentativa >= TentativasImpasse)
                throw;
        }
    }
}

// The merge of one batch, in one transaction. Order matters: the mapping locks what it maps before anything moves;
// survivors are settled before anything points at them; rows are re-pointed before the products they pointed at are
// deleted; the extra barcodes come last (see there). False: the batch chains and was rolled back untouched.
bool MotorMesclagem::mesclaLote(Lote& lote)
{
    try {
        return mesclaLoteUmaVez(lote, true);
    } catch (const LoteDisputado&) {
        return mesclaLoteUmaVez(lote, false);
    }
}

bool MotorMesclagem::mesclaLoteUmaVez(Lote& lote, bool duasPassadas)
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
    faixa_ = {lote.primeiro, lote.ultimo()};
    substitutos_.clear();
    mapaLido_.clear();
    if (!semTemporarias_)
        c_.executa(QStringLiteral("truncate %1").arg(TabelaMapa));
    lote.duplicados = mapeiaDuplicados(lote);
    if (lote.duplicados > 0)
        lote.duplicados -= substituiSobreviventesAusentes();
    retencao_.invalidate();
    if (lote.duplicados > 0) {
        if (encadeado())
            return false;
        repontaItens(lote, duasPassadas);
        executa(diario_ ? diario_->exclusaoDuplicados(mapa_) : Regras::exclusaoDuplicados(mapa_));
    } else {
        atualizaSobreviventes(lote);
    }
    // Last, although nothing above reads them: the fewer steps after the serial codes of mercodbar are drawn, the
    // fewer ways to waste them. The new rows point at survivors only, so no re-pointing touches them.
    if (lote.duplicados > 0)
        insereCodigosExtras();
    if (observador_.querDetalhes())
        lote.detalhes = leDetalhes(lote);
    transacao.commit();
    retidoMs_ = retencao_.isValid() ? retencao_.elapsed() : -1;
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        lote.erros[it.key()] = QStringList{it.value()};
    relata(lote);
    return true;
}

// The survivors' update, journalled as they were for exactly the groups it changes; refused groups are left out.
void MotorMesclagem::atualizaSobreviventes(const Lote& lote)
{
    QString grupos
        = QStringLiteral("in (select cod from %1 where ordem between %2 and %3").arg(grupos_).arg(lote.primeiro).arg(lote.ultimo());
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        grupos += QStringLiteral(" and ordem <> ") + QString::number(it.key());
    if (diario_)
        executa(diario_->grupos(grupos_, grupos + u')', lote.primeiro, lote.ultimo()));
    executa(regras_.atualizacaoSobrevivente(grupos + u')'));
}

// A sequence does not roll back: codes drawn by an insert that then fails would make every group written after it get
// other codes than a group at a time gives them. The insert's draws are given back when it fails; meanwhile mercodbar
// is locked against other writers, so nobody else draws in between, and a sequence that another table also draws
// from, or one this role may not read and set, is left alone. Deferred checks run here, before the draws, so that the commit has nothing left to refuse.
void MotorMesclagem::insereCodigosExtras()
{
    const QString tabela = Regras::tabelasItens().last();
    trava(tabela);
    c_.executa(QStringLiteral("set constraints all immediate"));
    if (!sequenciasLidas_) {
        sequencias_.clear();
        const dados::Resultado r = c_.executa(
            QStringLiteral(
                "select s.oid::regclass::text from pg_class s where s.relkind = 'S'\n"
                "and case when s.relkind = 'S' then has_sequence_privilege(s.oid, 'SELECT') and has_sequence_privilege(s.oid, 'UPDATE') "
                "end\n"
                "and (\n"
                "  exists (select 1 from pg_depend d join pg_attrdef a on a.oid = d.objid\n"
                "          where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid = to_regclass($1))\n"
                "  or exists (select 1 from pg_depend d where d.classid = 'pg_class'::regclass and d.objid = s.oid\n"
                "             and d.refclassid = 'pg_class'::regclass and d.refobjid = to_regclass($1) and d.deptype = 'i'))\n"
                "and not exists (select 1 from pg_depend d join pg_attrdef a on a.oid = d.objid\n"
                "                where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid <> to_regclass($1))"),
            {tabela});
        for (int i = 0; i < r.linhas(); ++i)
            sequencias_ << r.texto(i, 0);
        sequenciasLidas_ = true;
    }
    QList<QPair<QString, QString>> estados; // last_value, is_called
    for (const QString& sequencia : sequencias_) {
        const dados::Resultado r = c_.executa(QStringLiteral("select last_value, is_called from ") + sequencia);
        estados << qMakePair(r.texto(0, 0), r.texto(0, 1));
    }
    dados::PontoDeSalvamento ponto(c_);
    try {
        executa(diario_ ? diario_->insercaoCodigosExtras(mapa_) : Regras::insercaoCodigosExtras(mapa_));
        ponto.libera();
    } catch (const dados::ErroAmbiente&) {
        throw;
    } catch (const dados::ErroBanco&) {
        ponto.desfaz();
        for (qsizetype i = 0; i < sequencias_.size(); ++i)
            c_.executa(QStringLiteral("select setval($1::regclass, $2::bigint, $3::boolean)"),
                       {sequencias_[i], estados[i].first, estados[i].second});
        throw;
    }
}

// The lookup of every group of the batch at once, as the store stands now. The duplicates and the survivors stay as
// read until the batch ends: another session can neither change nor delete them in between.
qint64 MotorMesclagem::mapeiaDuplicados(const Lote& lote)
{
    const QString selecao = QStringList{
        QStringLiteral("select g.ordem, m.cod, g.cod"),
        QStringLiteral("from %1 g").arg(grupos_),
        QStringLiteral("join mercador m on ") + regras_.pertence(QStringLiteral("m"), QStringLiteral("g")) + QStringLiteral(" and m.cod <> g.cod"),
        QStringLiteral("where g.ordem between $1 and $2 and g.qua >= 2"),
        QStringLiteral("for update of m"),
    }.join(u'\n');
    qint64 duplicados = 0;
    QStringList lista;
    if (semTemporarias_) {
        const dados::Resultado r = executa(selecao, {lote.primeiro, lote.ultimo()});
        for (int i = 0; i < r.linhas(); ++i) {
            mapaLido_.append({r.inteiro(i, 0), r.inteiro(i, 1), r.inteiro(i, 2)});
            lista << r.texto(i, 1);
        }
        duplicados = r.linhas();
    } else {
        const dados::Resultado r
            = c_.executa(QStringLiteral("insert into %1 (ordem, duplicado, sobrevivente)\nselect * from (%2) x returning duplicado")
                             .arg(TabelaMapa, selecao),
                         {lote.primeiro, lote.ultimo()});
        for (int i = 0; i < r.linhas(); ++i)
            lista << r.texto(i, 0);
        duplicados = r.linhasAfetadas();
    }
    // Duplicates that later leave the mapping (a survivor replaced, a group refused) only widen this filter: the join
    // still decides.
    duplicadosLote_ = lista.join(u',');
    executa(QStringLiteral("select count(*) from (select 1 from mercador where cod in"
                           " (select cod from %1 where ordem between $1 and $2 and qua >= 2) for update) x")
                .arg(grupos_),
            {lote.primeiro, lote.ultimo()});
    return duplicados;
}

// A survivor deleted since the grouping gives way to the highest remaining duplicate of its group. Answers how many
// duplicates became survivors.
qint64 MotorMesclagem::substituiSobreviventesAusentes()
{
    const QString novos = QStringLiteral("select m.ordem, %2 as novo from %1 m\n"
                                         "where not exists (select 1 from mercador p where p.cod = m.sobrevivente)\n"
                                         "group by m.ordem")
                              .arg(mapa_, Regras::sobrevivente(QStringLiteral("m.duplicado")));
    if (semTemporarias_) {
        const dados::Resultado r = executa(novos);
        for (int i = 0; i < r.linhas(); ++i)
            substitutos_.insert(r.inteiro(i, 0), r.inteiro(i, 1));
        const qsizetype antes = mapaLido_.size();
        for (Ligacao& l : mapaLido_)
            l.sobrevivente = substitutos_.value(l.ordem, l.sobrevivente);
        mapaLido_.removeIf([](const Ligacao& l) { return l.duplicado == l.sobrevivente; });
        return antes - mapaLido_.size();
    }
    c_.executa(QStringLiteral("analyze %1").arg(TabelaMapa));
    const qint64 substituidos
        = c_.executa(QStringLiteral("update %1 g set cod = n.novo\nfrom (%2) n\nwhere g.ordem = n.ordem").arg(TabelaGrupos, novos))
              .linhasAfetadas();
    if (substituidos == 0)
        return 0;
    c_.executa(QStringLiteral("update %2 m set sobrevivente = g.cod from %1 g where g.ordem = m.ordem and m.sobrevivente <> g.cod")
                   .arg(TabelaGrupos, TabelaMapa));
    return c_.executa(QStringLiteral("delete from %1 where duplicado = sobrevivente").arg(TabelaMapa)).linhasAfetadas();
}

// A survivor that is a duplicate in another group of the same batch (the store changed under the run): one
// set-based pass would not re-point in two hops as merging the groups one after the other does.
bool MotorMesclagem::encadeado()
{
    // Counted rather than asked with exists: the planner would bet on finding a row at once and loop.
    return executa(QStringLiteral("select count(*) from %1 a join %1 b on b.duplicado = a.sobrevivente").arg(mapa_)).inteiro(0, 0) > 0;
}

// Re-points every item table for the batch. A group that a table refuses (a trigger, a constraint, a privilege) would
// lose rows if the others went on: it leaves the batch whole, the tables are re-pointed again without it, and it is
// reported with its first refusing table and the server's reason.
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
void MotorMesclagem::repontaItens(Lote& lote, bool duasPassadas)
{
    const auto& tabelas = Regras::tabelasItens();
    for (;;) {
        dados::PontoDeSalvamento antes(c_);
        const qsizetype recusadas = lote.recusas.size();
        lote.erros.clear();
        ausentes_.clear();
        // Undone with the tables when a group is refused, and done again without it.
        atualizaSobreviventes(lote);
        travarItens_ = !duasPassadas;
        if (!duasPassadas)
            retencao_.start();
        for (qsizetype i = 0; i < tabelas.size(); ++i)
            lote.repontadas[i] = repontaTabela(tabelas[i], lote);
        if (lote.recusas.size() == recusadas && !duasPassadas) {
            trava(Regras::tabelaPrecos());
            excluiPrecos();
        } else if (lote.recusas.size() == recusadas) {
            // No sale writes prices: their table is held from here on, and sales are not.
            if (!travaSemEspera(Regras::tabelaPrecos()))
                throw LoteDisputado();
            excluiPrecos();
            segundaPassada(lote);
        }
        if (lote.recusas.size() == recusadas) {
            antes.libera();
            return;
        }
        antes.desfaz();
        retencao_.invalidate();
        lote.duplicados -= tiraRecusados(lote);
        listasCarregadas_ = false;
    }
}

// Each item table held from its second re-pointing until the commit. A table still busy after the brief tries is let
// go of with all this pass did, so that the tables already held keep no sale waiting, and the pass is tried again a
// moment later, while no session that holds it waits for this one. Queueing for it instead would put every sale
// behind the batch. A holder that waits for the batch, or one that keeps the table past the bound, sends the batch to
// one pass; so do the parts of a batch that already met a blocker, which wait only briefly.
void MotorMesclagem::segundaPassada(Lote& lote)
{
    const auto& tabelas = Regras::tabelasItens();
    QElapsedTimer desde;
    desde.start();
    for (;;) {
        const Lote antes = lote;
        const QSet<qsizetype> ausentes = ausentes_;
        dados::PontoDeSalvamento ponto(c_);
        retencao_.start();
        QString ocupada;
        for (qsizetype i = 0; i < tabelas.size() && ocupada.isEmpty(); ++i) {
            if (ausentes_.contains(i))
                continue;
            if (travaSemEspera(tabelas[i]))
                lote.repontadas[i] += repontaTabela(tabelas[i], lote);
            else
                ocupada = tabelas[i];
        }
        if (ocupada.isEmpty()) {
            ponto.libera();
            return;
        }
        ponto.desfaz();
        lote = antes;
        ausentes_ = ausentes;
        if (esperaCurta_ || desde.elapsed() >= EsperaSemFilaMs || esperadoPorQuemTem(ocupada))
            throw LoteDisputado();
        QThread::msleep(PausaSemEspera);
    }
}

// Whether a session that holds `tabela` waits for this one: it would never let go of the table before the batch ends.
bool MotorMesclagem::esperadoPorQuemTem(const QString& tabela)
{
    return c_.executa(
                 QStringLiteral("select exists (select 1 from pg_locks l where l.locktype = 'relation' and l.relation = to_regclass($1)"
                                " and l.database = (select oid from pg_database where datname = current_database())"
                                " and l.granted and l.pid <> pg_backend_pid() and pg_backend_pid() = any(pg_blocking_pids(l.pid)))"),
                 {tabela})
               .texto(0, 0)
        == u"t";
}

// The duplicates' price rows, their table already held.
void MotorMesclagem::excluiPrecos()
{
    const QString precos = filtroDuplicados(Regras::tabelaPrecos(), QStringLiteral("codmer"));
    executa(diario_ ? diario_->exclusaoPrecos(mapa_, precos) : Regras::exclusaoPrecos(mapa_, precos));
}

// The table's lock against writers, if it can be had without queueing behind them; tried a few times over a moment,
// as a sale's own writes last milliseconds.
bool MotorMesclagem::travaSemEspera(const QString& tabela)
{
    for (int tentativa = 1;; ++tentativa) {
        dados::PontoDeSalvamento ponto(c_);
        try {
            c_.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode nowait"));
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

qint64 MotorMesclagem::tiraRecusados(const Lote& lote)
{
    if (semTemporarias_)
        return mapaLido_.removeIf([&](const Ligacao& l) { return lote.recusas.contains(l.ordem); });
    QStringList ordens;
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        ordens << QString::number(it.key());
    return c_.executa(QStringLiteral("delete from %1 where ordem in (%2)").arg(TabelaMapa, ordens.join(u','))).linhasAfetadas();
}

// Until the batch commits, other sessions may read the table but not write to it: a row pointed at a duplicate after
// the re-pointing would be left pointing at a deleted product.
void MotorMesclagem::trava(const QString& tabela)
{
    c_.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode"));
}

// The re-pointing of `tabela` for the mapped groups (narrowed by `condicao`), journalled row by row when the run keeps
// a journal.
QString MotorMesclagem::repontamento(const QString& tabela, const QString& condicao)
{
    const QString filtro = condicao + filtroDuplicados(tabela, QStringLiteral("t.codmer"));
    return diario_ ? diario_->repontamento(tabela, mapa_, filtro) : Regras::repontamento(tabela, mapa_) + filtro;
}

// The journalled statement answers the count itself: what it changes is the journal's rows.
qint64 MotorMesclagem::movidas(const dados::Resultado& r) const { return diario_ ? r.inteiro(0, 0) : r.linhasAfetadas(); }

// Every batch scans each table that has no index on codmer: the batch's duplicates narrow the scan from a hash.
QString MotorMesclagem::filtroDuplicados(const QString& tabela, const QString& coluna)
{
    if (duplicadosLote_.isEmpty())
        return {};
    const QString chave = tabela.toLower();
    if (!tiposCodmer_.contains(chave)) {
        const dados::Resultado r = c_.executa(Regras::consultaTipoCodmer(), {tabela});
        tiposCodmer_.insert(chave, r.linhas() > 0 ? r.texto(0, 0) : QString());
    }
    const QString tipo = tiposCodmer_.value(chave);
    if (tipo.isEmpty())
        return {};
    return QStringLiteral("\nand ") + Regras::emLista(coluna, duplicadosLote_, tipo);
}

// The whole batch's re-pointing of one table; where the table refuses, the groups it refuses are found and listed,
// and the others' rows still move.
qint64 MotorMesclagem::repontaTabela(const QString& tabela, Lote& lote)
{
    dados::PontoDeSalvamento ponto(c_);
    try {
        if (travarItens_)
            trava(tabela);
        const qint64 n = movidas(executa(repontamento(tabela)));
        ponto.libera();
        return n;
    } catch (const dados::ErroAmbiente&) {
        throw;
    } catch (const dados::ErroTabelaInexistente&) {
        // Nothing of a table the database lacks can be left behind: every group is told, and goes on.
        ponto.desfaz();
        ausentes_.insert(Regras::tabelasItens().indexOf(tabela));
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
        if (travarItens_)
            trava(tabela);
        const qint64 n
            = movidas(executa(repontamento(tabela, QStringLiteral("\nand m.ordem between $1 and $2")), {ordens_[de], ordens_[ate]}));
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
    const dados::Resultado r = executa(QStringLiteral("select ordem, string_agg(duplicado::text, ',' order by duplicado)"
                                                      " from %1 group by ordem order by ordem")
                                           .arg(mapa_));
    ordens_.clear();
    listas_.clear();
    for (int i = 0; i < r.linhas(); ++i) {
        ordens_ << r.inteiro(i, 0);
        listas_ << r.texto(i, 1);
    }
    listasCarregadas_ = true;
}

const MotorMesclagem::GrupoLido& MotorMesclagem::lido(qint64 ordem) const { return gruposLidos_[ordem - gruposLidos_.first().ordem]; }

// A statement on the working relations. Without temporary tables, the relations it names are put in front of it as
// common table expressions, made of the batch's groups and mapping that the tool holds.
dados::Resultado MotorMesclagem::executa(const QString& sql, const Parametros& parametros)
{
    if (!semTemporarias_)
        return c_.executa(sql, parametros);
    QStringList relacoes;
    if (sql.contains(NomeGrupos))
        relacoes << relacaoGrupos();
    if (sql.contains(NomeMapa))
        relacoes << relacaoMapa();
    if (relacoes.isEmpty())
        return c_.executa(sql, parametros);
    const QString inicio = QStringLiteral("with ");
    if (sql.startsWith(inicio, Qt::CaseInsensitive))
        return c_.executa(inicio + relacoes.join(QStringLiteral(",\n")) + QStringLiteral(",\n") + sql.mid(inicio.size()), parametros);
    return c_.executa(inicio + relacoes.join(QStringLiteral(",\n")) + u'\n' + sql, parametros);
}

namespace {

// An array literal of the given elements; null QStrings are SQL nulls, anything else is quoted.
QString Arranjo(const QStringList& elementos)
{
    QStringList partes;
    partes.reserve(elementos.size());
    for (const QString& e : elementos)
        partes << (e.isNull() ? QStringLiteral("NULL") : u'"' + e + u'"');
    return u"'{" + partes.join(u',') + u"}'";
}

QString Arranjo(const QList<qint64>& numeros) { return u'\'' + dados::ListaSql(numeros) + u'\''; }

} // namespace

// The groups of the batch in hand, their texts turned back from the database's bytes into the columns' own types.
// Only hex digits and numbers go into the statement.
QString MotorMesclagem::relacaoGrupos() const
{
    QList<qint64> ordens, quantidades, codigos;
    QStringList codbars, codpads, codtams;
    for (qint64 k = faixa_.first; k <= faixa_.second; ++k) {
        const GrupoLido& g = lido(k);
        ordens << g.ordem;
        quantidades << g.qua;
        codigos << substitutos_.value(g.ordem, g.cod);
        codbars << g.codbar;
        codpads << g.codpad;
        codtams << g.codtam;
    }
    const auto texto = [this](const QString& coluna, const QString& tipo) {
        return QStringLiteral("convert_from(decode(x.%1, 'hex'), '%2')::%3").arg(coluna, codificacao_, tipo);
    };
    return QStringLiteral("%1 (ordem, codbar, qua, codpad, codtam, cod) as (select x.ordem, %2, x.qua, %3, %4, x.cod::%5\n"
                          "from unnest(%6::bigint[], %7::text[], %8::bigint[], %9::text[], %10::text[], %11::bigint[])"
                          " as x(ordem, codbar, qua, codpad, codtam, cod))")
        .arg(NomeGrupos, texto(QStringLiteral("codbar"), tipos_.value(QStringLiteral("codbar"))),
             texto(QStringLiteral("codpad"), tipos_.value(QStringLiteral("codpad"))),
             texto(QStringLiteral("codtam"), tipos_.value(QStringLiteral("codtam"))), tipos_.value(QStringLiteral("cod")), Arranjo(ordens),
             Arranjo(codbars), Arranjo(quantidades), Arranjo(codpads))
        .arg(Arranjo(codtams), Arranjo(codigos));
}

QString MotorMesclagem::relacaoMapa() const
{
    QList<qint64> ordens, duplicados, sobreviventes;
    for (const Ligacao& l : mapaLido_) {
        ordens << l.ordem;
        duplicados << l.duplicado;
        sobreviventes << l.sobrevivente;
    }
    const QString tipo = tipos_.value(QStringLiteral("cod"));
    return QStringLiteral("%1 (ordem, duplicado, sobrevivente) as (select x.ordem, x.duplicado::%2, x.sobrevivente::%2\n"
                          "from unnest(%3::bigint[], %4::bigint[], %5::bigint[]) as x(ordem, duplicado, sobrevivente))")
        .arg(NomeMapa, tipo, Arranjo(ordens), Arranjo(duplicados), Arranjo(sobreviventes));
}

// The window hears of a batch only once it has committed, group by group: each group, then its refused tables. The
// caption and the gauge so never show a group that is then rolled back, and never move backwards.
void MotorMesclagem::relata(const Lote& lote)
{
    auto e = lote.erros.cbegin();
    for (qint64 k = lote.primeiro; k <= lote.ultimo(); ++k) {
        observador_.grupo(int(k), lote.codbars[k - lote.primeiro]);
        if (e != lote.erros.cend() && e.key() == k) {
            for (const QString& linha : e.value())
                observador_.erro(linha);
            ++e;
        }
    }
    for (GrupoGravado g : lote.detalhes) {
        g.erros = lote.erros.value(g.ordem);
        observador_.grupoGravado(g);
    }

    resumo_.gruposRecusados += int(lote.recusas.size());
    resumo_.gravados = int(lote.ultimo());
    resumo_.duplicados += int(lote.duplicados);
    resumo_.codigosExtras += int(lote.duplicados);
    for (const QStringList& linhas : lote.erros)
        resumo_.linhasErro += int(linhas.size());
    for (qsizetype i = 0; i < lote.repontadas.size(); ++i)
        resumo_.repontadas[i] += lote.repontadas[i];
}

// Read before the commit, while the batch's mapping still holds what it merged; a refused group has left the mapping.
QList<GrupoGravado> MotorMesclagem::leDetalhes(const Lote& lote)
{
    const dados::Resultado r = executa(
        QStringList{
            QStringLiteral("select g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer,"),
            QStringLiteral("string_agg(m.duplicado::text, ',' order by m.duplicado), string_agg(%1, ',' order by m.duplicado)")
                .arg(Regras::codigoExtra(QStringLiteral("m.duplicado"))),
            QStringLiteral("from %1 g left join mercador s on s.cod = g.cod left join %2 m on m.ordem = g.ordem").arg(grupos_, mapa_),
            QStringLiteral("where g.ordem between $1 and $2 and g.qua >= 2"),
            QStringLiteral("group by g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer order by g.ordem"),
        }
            .join(u'\n'),
        {lote.primeiro, lote.ultimo()});
    QList<GrupoGravado> grupos;
    for (int i = 0; i < r.linhas(); ++i) {
        GrupoGravado g;
        g.ordem = r.inteiro(i, 0);
        g.recusado = lote.recusas.contains(g.ordem);
        // Its duplicates gone since the grouping: nothing was merged.
        if (r.nulo(i, 6) && !g.recusado)
            continue;
        g.codbar = r.texto(i, 1);
        g.cor = r.texto(i, 2);
        g.tamanho = r.texto(i, 3);
        g.sobrevivente = r.inteiro(i, 4);
        g.descricao = r.texto(i, 5);
        for (const QString& d : r.texto(i, 6).split(u',', Qt::SkipEmptyParts))
            g.duplicados << d.toLongLong();
        g.codigosExtras = r.texto(i, 7).split(u',', Qt::SkipEmptyParts);
        grupos << g;
    }
    return grupos;
}

} // namespace mesclagem
