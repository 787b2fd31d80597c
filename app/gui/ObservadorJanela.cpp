#include "app/gui/ObservadorJanela.h"

#include "app/gui/Gauge.h"
#include "app/gui/Unit1.h"

#include <QCoreApplication>
#include <QListWidget>

namespace {
// Often enough for the eye, rarely enough not to slow a run of many small groups.
constexpr qint64 IntervaloPinturaMs = 30;
}

ObservadorJanela::ObservadorJanela(TForm1& janela)
    : janela_(janela)
{
}

void ObservadorJanela::inicio(int totalGrupos)
{
    janela_.Gauge1->setMaxValue(totalGrupos);
    janela_.Gauge1->setProgress(0);
    mostra(true);
}

void ObservadorJanela::grupo(int ordem, const QString& codbar)
{
    janela_.setWindowTitle(QStringLiteral("Ref: ") + codbar);
    janela_.Gauge1->setProgress(ordem);
    mostra(false);
}

void ObservadorJanela::erro(const QString& linha)
{
    janela_.lb->addItem(linha);
    mostra(false);
}

void ObservadorJanela::mostra(bool agora)
{
    if (!agora && desdePintura_.isValid() && desdePintura_.elapsed() < IntervaloPinturaMs)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    desdePintura_.start();
}
