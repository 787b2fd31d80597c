/*
 * Draws the combined progress of several stores on standard error and fits other output around it.
 * Worker threads update each store's atomic counters, and drawing reads them without stopping the
 * workers. One mutex covers the screen state and the writing: each public method that writes takes
 * it, then erases the old block before putting out anything else. The private helpers take no
 * lock, since the mutex is not recursive and their callers already hold it.
 */
#include "app/cli/ProgressoFrota.h"

#include "app/cli/Terminal.h"
#include "app/core/textos/Textos.h"

#include <unistd.h>

namespace {

constexpr qint64 IntervaloLinhaMs = 5000; // without a terminal, a total line every few seconds

} // namespace

// The clock starts at construction, so the closing time includes whatever happens before the first
// store runs.
ProgressoFrota::ProgressoFrota(std::deque<AndamentoLoja>& lojas) : lojas_(lojas), terminal_(isatty(STDERR_FILENO)) { relogio_.start(); }

QString ProgressoFrota::total() const
{
    int terminadas = 0, rodando = 0;
    qint64 feitos = 0, grupos = 0;
    for (const AndamentoLoja& a : lojas_) {
        terminadas += a.terminada.load();
        rodando += a.rodando.load() && !a.terminada.load();
        // A store that has not counted its groups is left out of both sums: one at 40 of 100 and
        // one at -1 give "40 de 100".
        if (a.total.load() >= 0) {
            grupos += a.total.load();
            feitos += a.feitos.load();
        }
    }
    return QStringLiteral("lojas: %1 de %2 terminadas, %3 rodando; códigos de barras: %4 de %5 (das lojas já contadas)")
        .arg(textos::Numero(terminadas), textos::Numero(lojas_.size()), textos::Numero(rodando), textos::Numero(feitos),
             textos::Numero(grupos));
}

QStringList ProgressoFrota::bloco() const
{
    QStringList linhas;
    for (const AndamentoLoja& a : lojas_) {
        if (!a.rodando.load() || a.terminada.load())
            continue;
        // Read once, so the test and the printed number agree even if the worker stores the total
        // in between.
        const int total = a.total.load();
        linhas << (total < 0 ? QStringLiteral("  %1: conectando e agrupando").arg(a.rotulo)
                             : QStringLiteral("  %1: %2 de %3 códigos de barras")
                                   .arg(a.rotulo, textos::Numero(a.feitos.load()), textos::Numero(total)));
    }
    return linhas << total();
}

void ProgressoFrota::apaga()
{
    // The cursor rests on the line below the block, so three lines mean going up three and
    // clearing to the end of the screen. Zero must be skipped because terminals treat a move of 0
    // as 1.
    if (linhasNaTela_ > 0)
        Terminal::escreveErro(QStringLiteral("\x1b[%1A\r\x1b[J").arg(linhasNaTela_));
    linhasNaTela_ = 0;
}

void ProgressoFrota::desenha()
{
    const std::lock_guard<std::mutex> vez(vez_);
    if (suspenso_)
        return;
    if (!terminal_) {
        if (relogio_.elapsed() - ultimaLinha_ >= IntervaloLinhaMs) {
            ultimaLinha_ = relogio_.elapsed();
            Terminal::escreveErro(total() + u'\n');
        }
        return;
    }
    QStringList linhas = bloco();
    // A line the terminal wraps would throw off the count of lines to go back over.
    const int largura = Terminal::largura() - 1;
    for (QString& l : linhas)
        if (l.size() > largura)
            l.truncate(largura);
    // Erasing first also removes leftovers when the block shrinks, as when a store finishes.
    apaga();
    Terminal::escreveErro(linhas.join(u'\n') + u'\n');
    linhasNaTela_ = int(linhas.size());
}

void ProgressoFrota::escreve(const QString& texto, bool saida)
{
    const std::lock_guard<std::mutex> vez(vez_);
    // The block is not redrawn here; the next desenha() puts it below this text, which therefore
    // has to end in a line break.
    apaga();
    (saida ? &Terminal::escreveSaida : &Terminal::escreveErro)(texto);
}

void ProgressoFrota::suspende(bool suspenso)
{
    const std::lock_guard<std::mutex> vez(vez_);
    // Taking the lock lets a drawing in progress finish first, so the question starts on a cleared
    // area.
    apaga();
    suspenso_ = suspenso;
}

void ProgressoFrota::termina()
{
    // Call after the last desenha(), which would otherwise draw a new block under this closing
    // line.
    const std::lock_guard<std::mutex> vez(vez_);
    apaga();
    Terminal::escreveErro(total() + QStringLiteral(", ") + textos::Segundos(relogio_.elapsed()) + u'\n');
}

void ObservadorLoja::erro(const QString& linha) { progresso_.escreve(QStringLiteral("[%1] %2\n").arg(a_.rotulo, linha), true); }
