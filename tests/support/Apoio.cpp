/*
 * Polls a condition between short turns of the Qt event loop.
 */
#include "tests/support/Apoio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

void PrintTo(const QString& texto, std::ostream* saida) { *saida << '"' << texto.toStdString() << '"'; }

bool espera(const std::function<bool()>& condicao, int ms)
{
    QElapsedTimer relogio;
    relogio.start();
    // A condition that already holds returns true even with ms = 0.
    while (!condicao()) {
        if (relogio.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
