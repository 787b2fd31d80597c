#include "app/cli/ProgressoTerminal.h"

#include "app/cli/Terminal.h"
#include "app/core/textos/Textos.h"

#include <algorithm>

#include <unistd.h>

namespace {

constexpr qint64 IntervaloBarraMs = 100; // a live bar redraws at most ten times a second
constexpr qint64 IntervaloLinhaMs = 5000; // a log gets one line every few seconds

} // namespace

ProgressoTerminal::ProgressoTerminal() : terminal_(isatty(STDERR_FILENO)) {}

void ProgressoTerminal::inicio(int totalGrupos)
{
    total_ = totalGrupos;
    iniciado_ = true;
    relogio_.start();
    if (!terminal_)
        Terminal::escreveErro(QStringLiteral("códigos de barras a examinar: %1\n").arg(textos::Numero(total_)));
}

void ProgressoTerminal::grupo(int ordem, const QString& codbar)
{
    atual_ = ordem;
    codbar_ = codbar;
    const qint64 agora = relogio_.elapsed();
    if (terminal_) {
        if (!barraNaTela_ || agora - ultimoDesenho_ >= IntervaloBarraMs || ordem == total_) {
            ultimoDesenho_ = agora;
            desenhaBarra();
        }
    } else if (agora - ultimoDesenho_ >= IntervaloLinhaMs) {
        ultimoDesenho_ = agora;
        Terminal::escreveErro(andamento() + u'\n');
    }
}

void ProgressoTerminal::erro(const QString& linha)
{
    // Both streams often share one terminal: the line must not land in the middle of the bar.
    const bool redesenha = barraNaTela_;
    apagaBarra();
    Terminal::escreveSaida(linha + u'\n');
    if (redesenha)
        desenhaBarra();
}

void ProgressoTerminal::termina()
{
    if (!iniciado_)
        return;
    if (terminal_)
        apagaBarra();
    Terminal::escreveErro(andamento() + QStringLiteral(", ") + textos::Segundos(relogio_.elapsed()) + u'\n');
    iniciado_ = false;
}

QString ProgressoTerminal::andamento() const
{
    const int pct = total_ > 0 ? int(qint64(atual_) * 100 / total_) : 100;
    const double segundos = double(relogio_.elapsed()) / 1000.0;
    QString texto = QStringLiteral("%1 de %2 códigos de barras (%3%)").arg(textos::Numero(atual_), textos::Numero(total_)).arg(pct);
    // The barcode before the rate: in a narrow terminal the bar's end is cut. Over the first second the rate is
    // mostly the start-up's noise.
    if (!codbar_.isNull())
        texto += QStringLiteral(", Ref: ") + codbar_;
    if (segundos >= 1.0)
        texto += QStringLiteral(", %1 por segundo").arg(textos::Numero(qint64(atual_ / segundos)));
    return texto;
}

void ProgressoTerminal::desenhaBarra()
{
    const int largura = Terminal::largura() - 1; // never the last column: some terminals wrap there
    const int pct = total_ > 0 ? int(qint64(atual_) * 100 / total_) : 100;
    const int tamanhoBarra = std::clamp(largura / 8, 10, 40);
    const int cheia = tamanhoBarra * pct / 100;
    QString linha = u'[' + QString(cheia, u'#') + QString(tamanhoBarra - cheia, u'.') + QStringLiteral("] ") + andamento();
    if (linha.size() > largura)
        linha.truncate(largura);
    Terminal::escreveErro(u'\r' + linha + QStringLiteral("\x1b[K"));
    barraNaTela_ = true;
}

void ProgressoTerminal::apagaBarra()
{
    if (!barraNaTela_)
        return;
    Terminal::escreveErro(QStringLiteral("\r\x1b[K"));
    barraNaTela_ = false;
}
