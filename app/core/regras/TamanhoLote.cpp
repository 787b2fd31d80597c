#include "app/core/regras/TamanhoLote.h"

#include <algorithm>

namespace regras {

namespace {

// The first batch of a run bounded by time: small enough that a slow store stalls its sales briefly, large enough
// that a fast one soon grows out of it.
constexpr qint64 TamanhoInicial = 500;
// A batch holds its products as long as it runs, the item tables only from their final pass on. A sale of one of
// the batch's few products may wait this many times what a sale of any other waits.
constexpr qint64 LotePorRetencao = 4;
// Where the fixed part of what sales wait for passes half the bound, the batch is sized so that it is half of it. A
// whole batch repeats more (a store without an index on codmer has its price rows scanned, the second pass reads every
// item table): where its fixed part passes a quarter of its bound, the batch takes four times it, so that the run
// repeats it for a quarter of its time instead of half, and its few products wait that much longer.
constexpr double FixaRetencao = 0.5;
constexpr double FixaLote = 0.25;
// Batches the cost per group is fitted over: enough to smooth noise, few enough to follow a run that slows down.
constexpr qsizetype JanelaMedidas = 12;

qint64 Maximo(const OpcoesMesclagem& opcoes) { return std::max(1, opcoes.tamanhoLote); }

} // namespace

TamanhoLote::TamanhoLote(const OpcoesMesclagem& opcoes)
    : opcoes_(opcoes), tamanho_(opcoes.limiteLoteMs > 0 ? std::min(Maximo(opcoes), TamanhoInicial) : Maximo(opcoes))
{}

// From the moment a batch locks the item tables until it commits, sales wait for it; its products (duplicates and
// survivors) wait for the whole batch. Each time is taken as a fixed part (in a store without an index on codmer, a
// scan of every item table) plus a part per group, fitted over the last batches; the next batch is sized to end
// within both bounds. Where the fixed part alone passes a share of a bound, smaller batches would not stall sales less,
// only take longer: the batch is then sized so that the fixed part is that share of it (see FixaLote). Sizes change by at most four times from one
// batch to the next, so one slow moment does not throw the run off.
void TamanhoLote::ajusta(qint64 retidoMs, qint64 loteMs)
{
    if (opcoes_.limiteLoteMs <= 0)
        return;
    const Medida retido = {tamanho_, double(std::max<qint64>(retidoMs, 1))};
    const Medida inteiro = {tamanho_, double(std::max<qint64>(loteMs, 1))};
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

qint64 TamanhoLote::proximo(const QList<Medida>& retidas, const QList<Medida>& inteiras)
{
    const qint64 maximo = Maximo(opcoes_);
    return std::min(proximoTamanho(retidas, porGrupo_, opcoes_.limiteLoteMs, maximo, FixaRetencao),
                    proximoTamanho(inteiras, porGrupoLote_, opcoes_.limiteLoteMs * LotePorRetencao, maximo, FixaLote));
}

qint64 TamanhoLote::proximoTamanho(const QList<Medida>& medidas, double& porGrupo, qint64 limiteMs, qint64 maximo, double parteFixa)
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
        alvo = fixo < double(limiteMs) * parteFixa ? (double(limiteMs) - fixo) / porGrupo : fixo * (1 - parteFixa) / parteFixa / porGrupo;
    }
    const double proximo = std::clamp(alvo, double(t) / 4, double(t) * 4);
    return std::clamp<qint64>(qint64(proximo), 1, maximo);
}

} // namespace regras
