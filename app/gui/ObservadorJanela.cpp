#include "app/gui/ObservadorJanela.h"

#include "app/gui/Gauge.h"
#include "app/gui/Unit1.h"

#include <QListWidget>
#include <QMetaObject>
#include <QRegularExpression>

#include <utility>

QString UmaLinhaLimpa(const QString& texto)
{
    // Indentation at the start is the list's own layout; only what is inside the line is cleaned.
    static const QRegularExpression quebras(QStringLiteral("[ ]*[\\t\\r\\n\\v\\f]+[ ]*"));
    QString limpo = texto;
    limpo.replace(quebras, QStringLiteral(" "));
    return limpo;
}

ObservadorJanela::ObservadorJanela(TForm1& janela) : janela_(&janela), estado_(std::make_shared<Pendente>()) {}

void ObservadorJanela::inicio(int totalGrupos)
{
    QMutexLocker trava(&estado_->m);
    estado_->inicio = true;
    estado_->total = totalGrupos;
    estado_->grupo = false;
    publica();
}

void ObservadorJanela::grupo(int ordem, const QString& codbar)
{
    QMutexLocker trava(&estado_->m);
    estado_->grupo = true;
    estado_->ordem = ordem;
    estado_->codbar = codbar;
    publica();
}

void ObservadorJanela::erro(const QString& linha)
{
    QMutexLocker trava(&estado_->m);
    estado_->linhas << linha;
    publica();
}

void ObservadorJanela::publica()
{
    if (estado_->postado)
        return;
    estado_->postado = true;
    // Queued on the window: dropped if the window is gone. Posted in order with the run's end, so the window shows
    // the last state before the run's outcome is handled.
    QMetaObject::invokeMethod(
        janela_.data(),
        [janela = janela_, estado = estado_] {
            if (janela)
                aplica(*janela, *estado);
        },
        Qt::QueuedConnection);
}

void ObservadorJanela::aplica(TForm1& janela, Pendente& p)
{
    bool inicio, grupo;
    int total, ordem;
    QString codbar;
    QStringList linhas;
    {
        QMutexLocker trava(&p.m);
        p.postado = false;
        inicio = std::exchange(p.inicio, false);
        grupo = std::exchange(p.grupo, false);
        total = p.total;
        ordem = p.ordem;
        codbar = p.codbar;
        linhas = std::exchange(p.linhas, {});
    }
    if (inicio) {
        janela.Gauge1->setMaxValue(total);
        janela.Gauge1->setProgress(0);
    }
    if (grupo) {
        janela.setWindowTitle(QStringLiteral("Ref: ") + codbar);
        janela.Gauge1->setProgress(ordem);
    }
    for (const QString& l : linhas)
        janela.lb->addItem(UmaLinhaLimpa(l));
}
