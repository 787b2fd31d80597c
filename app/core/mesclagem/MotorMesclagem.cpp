#include "app/core/mesclagem/MotorMesclagem.h"

#include "app/core/mesclagem/EtapasLote.h"
#include "app/core/mesclagem/Lote.h"
#include "app/core/mesclagem/Relacoes.h"
#include "app/core/mesclagem/Repontamento.h"

#include <QElapsedTimer>

#include <algorithm>

using diario::Diario;
using regras::GrupoGravado;
using regras::MesclagemInterrompida;
using regras::ObservadorMesclagem;
using regras::OpcoesMesclagem;
using regras::Regras;
using regras::ResumoMesclagem;

using dados::ConexaoPg;

namespace mesclagem {

namespace {

// A batch holds at most this many groups per group with duplicates it is meant to hold.
constexpr qint64 GruposPorDuplicado = 10;
// A failed batch this small (groups beyond the first) is merged a group at a time rather than halved.
constexpr qint64 LoteIndivisivel = 8;
// A deadlock or serialization failure rolled the group back; it is tried this many times in all.
constexpr int TentativasImpasse = 3;
// The lock wait of the parts of a batch that met a blocker: long enough for a sale's own brief locks, short enough
// that halving down to the blocked group adds about a second to the one full wait.
const QString EsperaCurta = QStringLiteral("200ms");

} // namespace

MotorMesclagem::MotorMesclagem(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador, const Diario* diario)
    : c_(conexao), regras_(opcoes), observador_(observador), diario_(diario), opcoes_(opcoes), tamanho_(opcoes)
{}

MotorMesclagem::~MotorMesclagem() = default;

ResumoMesclagem MotorMesclagem::roda()
{
    try {
        emAndamento_ = QStringLiteral("a leitura dos códigos de barras");
        const qint64 total = agrupa();
        observador_.inicio(resumo_.grupos);
        for (qint64 primeiro = 1; primeiro <= total;)
            primeiro = passa(primeiro, total) + 1;
        return resumo_;
    } catch (const dados::ErroInterrompido& e) {
        throw MesclagemInterrompida(e, resumo_);
    } catch (const dados::ErroConexaoPerdida& e) {
        throw dados::ErroConexaoPerdida(
            QStringLiteral(
                "A conexão com o banco caiu durante %1. Cada grupo é gravado inteiro ou não é gravado: os grupos "
                "anteriores estão mesclados e nenhum ficou pela metade. Execute de novo para concluir.\nDetalhe do servidor:\n%2")
                .arg(emAndamento_, e.mensagem()),
            e.sqlstate());
    }
}

// The grouping of the run, numbered in a fixed order, kept on the server: a large store's groups never sit in the
// tool's memory all at once, and a run is reproducible (a dry run is comparable with the real one).
qint64 MotorMesclagem::agrupa()
{
    relacoes_ = RelacoesTrabalho::abre(c_, regras_, opcoes_);
    etapas_ = std::make_unique<EtapasLote>(c_, *relacoes_, regras_, diario_);
    repontamento_ = std::make_unique<Repontamento>(c_, *relacoes_, *etapas_, diario_);
    const qint64 total = relacoes_->agrupa();
    resumo_.grupos = int(total);
    resumo_.comDuplicados = int(relacoes_->comDuplicados());
    resumo_.repontadas.resize(Regras::tabelasItens().size());
    // A run that fits in its first batch would only read ahead what that batch reads anyway.
    if (resumo_.comDuplicados > tamanho_.tamanho())
        repontamento_->leEnderecos();
    return total;
}

// One batch from group `primeiro` on, split as it needs; answers its last group.
qint64 MotorMesclagem::passa(qint64 primeiro, qint64 total)
{
    emAndamento_ = QStringLiteral("a passagem pelo %1º código de barras").arg(primeiro);
    const qint64 ultimo = fimDoLote(primeiro, total);
    esperaCurta_ = false;
    divisoes_ = 0;
    retidoMs_ = -1;
    QElapsedTimer relogio;
    relogio.start();
    processa(primeiro, ultimo);
    // Only a full batch that went through whole says how long a batch of its size takes and holds.
    if (loteCheio_ && divisoes_ == 0 && retidoMs_ >= 0)
        tamanho_.ajusta(retidoMs_, relogio.elapsed());
    return ultimo;
}

// The last group of the batch that starts at `primeiro`: it holds the batch size's groups with duplicates, and the
// single products between them, which cost little, up to a bound that keeps the batch's groups small in memory.
qint64 MotorMesclagem::fimDoLote(qint64 primeiro, qint64 total)
{
    const qint64 tamanho = tamanho_.tamanho();
    const qint64 teto = std::min(total, primeiro + tamanho * GruposPorDuplicado - 1);
    const std::optional<qint64> ultimo = relacoes_->enesimoComDuplicados(primeiro, teto, tamanho);
    loteCheio_ = ultimo.has_value();
    return ultimo.value_or(teto);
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
    lote.codbars = relacoes_->codbars(primeiro, ultimo);
    emAndamento_ = QStringLiteral("o lote do %1º ao %2º código de barras (%3 a %4)")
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
    lote.codbars = relacoes_->codbars(ordem, ordem);
    const QString& codbar = lote.codbars.first();
    emAndamento_ = QStringLiteral("o código de barras ") + codbar;
    for (int tentativa = 1;; ++tentativa) {
        try {
            // One group cannot chain into itself.
            mesclaLote(lote);
            return;
        } catch (const dados::ErroBloqueio& e) {
            throw dados::ErroBloqueio(QStringLiteral("%1\nO código de barras %2 ficou como estava; os anteriores já estão mesclados. "
                                                     "Feche os programas que estão usando esses dados e tente de novo.")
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
    lote.repontadas.fill(0, Regras::tabelasItens().size());
    lote.erros.clear();
    lote.recusas.clear();
    lote.suspeitos = 0;
    etapas_->novoLote();

    dados::Transacao transacao(c_);
    // Each batch's statements are planned anew for its own codes: the server's compiling them (jit) costs about
    // 80 ms a statement on a large store, more than it saves on statements of a fraction of a second.
    dados::DefineLocal(c_, {{QStringLiteral("work_mem"), QStringLiteral("256MB")}, {QStringLiteral("jit"), QStringLiteral("off")}});
    if (esperaCurta_)
        c_.executa(QStringLiteral("set local lock_timeout = '%1'").arg(EsperaCurta));
    relacoes_->iniciaLote(lote.primeiro, lote.ultimo());
    lote.duplicados = etapas_->mapeia(lote);
    if (lote.duplicados > 0)
        lote.duplicados -= relacoes_->substituiSobreviventesAusentes();
    if (lote.duplicados > 0)
        lote.duplicados -= etapas_->comparaDescricoes(lote, opcoes_.soParecidos);
    if (lote.duplicados > 0)
        etapas_->leFormas();
    repontamento_->esqueceRetencao();
    if (lote.duplicados > 0) {
        if (etapas_->encadeado())
            return false;
        repontamento_->reponta(lote, duasPassadas, esperaCurta_);
    } else {
        etapas_->atualizaSobreviventes(lote);
    }
    // Last, although nothing above reads them: the fewer steps after the serial codes of mercodbar are drawn, the
    // fewer ways to waste them. The new rows point at survivors only, so no re-pointing touches them.
    lote.codigosExtras = 0;
    if (lote.duplicados > 0)
        lote.codigosExtras = etapas_->insereCodigosExtras();
    lote.mesclados = lote.duplicados > 0 ? etapas_->gruposMapeados() : 0;
    if (observador_.querDetalhes())
        lote.detalhes = etapas_->leDetalhes(lote);
    if (!opcoes_.desfazCadaLote)
        transacao.commit();
    retidoMs_ = repontamento_->retidoMs();
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        lote.erros[it.key()] = QStringList{it.value()};
    relata(lote);
    return true;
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
    soma(lote);
}

// The committed batch's counts join the run's summary.
void MotorMesclagem::soma(const Lote& lote)
{
    resumo_.gruposRecusados += int(lote.recusas.size());
    resumo_.suspeitos += int(lote.suspeitos);
    resumo_.gravados = int(lote.ultimo());
    resumo_.duplicados += int(lote.duplicados);
    resumo_.mesclados += int(lote.mesclados);
    resumo_.codigosExtras += int(lote.codigosExtras);
    for (const QStringList& linhas : lote.erros)
        resumo_.linhasErro += int(linhas.size());
    for (qsizetype i = 0; i < lote.repontadas.size(); ++i)
        resumo_.repontadas[i] += lote.repontadas[i];
}

} // namespace mesclagem
