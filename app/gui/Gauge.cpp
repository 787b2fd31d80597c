/*
 * Paints a progress bar from three integers. The setters store a value and schedule a repaint;
 * paintEvent then takes both the bar's width and the text from PercentDone.
 */
#include "app/gui/Gauge.h"

#include <QPainter>

TGauge::TGauge(QWidget* pai) : QWidget(pai) {}

void TGauge::setMinValue(int valor)
{
    min_ = valor;
    update();
}

void TGauge::setMaxValue(int valor)
{
    max_ = valor;
    update();
}

void TGauge::setProgress(int valor)
{
    if (valor == progresso_)
        return;
    progresso_ = valor;
    update();
}

int TGauge::PercentDone() const
{
    const qint64 faixa = qint64(max_) - min_;
    if (faixa <= 0)
        return 0;
    // A position outside the range counts as its nearer end. With limits 50 and 250, position 100
    // gives 50 * 100 / 200 = 25.
    const qint64 feito = qBound<qint64>(0, qint64(progresso_) - min_, faixa);
    return int(feito * 100 / faixa);
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect moldura = rect();
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(moldura.adjusted(0, 0, -1, -1));

    const QRect area = moldura.adjusted(1, 1, -1, -1);
    const int largura = int(qint64(area.width()) * PercentDone() / 100);
    const QRect barra(area.left(), area.top(), largura, area.height());
    const QRect resto(area.left() + largura, area.top(), area.width() - largura, area.height());
    p.fillRect(resto, Qt::white);
    p.fillRect(barra, Qt::black);

    const QString texto = QStringLiteral("%1%").arg(PercentDone());
    p.setFont(font());
    // The text is drawn twice in the same place, clipped to each part, so a digit crossing the
    // bar's edge changes colour there.
    p.setClipRect(resto);
    p.setPen(Qt::black);
    p.drawText(area, Qt::AlignCenter, texto);
    p.setClipRect(barra);
    p.setPen(Qt::white);
    p.drawText(area, Qt::AlignCenter, texto);
}
