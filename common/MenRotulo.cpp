/*
 * Paints and measures a label from the same flags, bandeiras(), and the same string,
 * textoMostrado(), so that both treat "&" and line breaks alike. The size hints, heightForWidth()
 * and ajustaAoTexto() get their numbers from mede(). The current width matters only while word
 * wrap is on.
 */
#include "common/MenRotulo.h"

#include <QPainter>
#include <QStyle>

RotuloMen::RotuloMen(QWidget* pai) : QLabel(pai)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

int RotuloMen::bandeiras() const
{
    int f = int(alignment()) | Qt::TextShowMnemonic | Qt::TextExpandTabs;
    if (wordWrap())
        f |= Qt::TextWordWrap;
    return f;
}

QString RotuloMen::textoMostrado() const
{
    QString t = text();
    // Qt turns a lone CR into a space; the window's texts use CR LF as their line break.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Must follow the CR LF replacement: run first, it would turn "a\r\nb" into two line breaks.
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (t.isEmpty() || t == QLatin1String("&"))
        t += QLatin1Char(' ');
    return t;
}

QSize RotuloMen::mede(int largura) const
{
    const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    // A negative width means no limit; 0 serves because text without the wrap flag is not broken
    // to fit the rectangle.
    const int util = largura < 0 ? 0 : qMax(0, largura - m.left() - m.right());
    // Measured left-aligned: centring would only add rounding to a size.
    const int f = (bandeiras() & ~(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) | Qt::AlignLeft | Qt::AlignTop;
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, util, 1 << 24), f, textoMostrado());
    return QSize(r.width() + m.left() + m.right(), r.height() + m.top() + m.bottom());
}

// With word wrap the hint keeps the present width, so set the width before asking for it.
QSize RotuloMen::sizeHint() const { return wordWrap() ? QSize(width(), heightForWidth(width())) : mede(-1); }

QSize RotuloMen::minimumSizeHint() const { return sizeHint(); }

bool RotuloMen::hasHeightForWidth() const { return wordWrap(); }

int RotuloMen::heightForWidth(int largura) const { return mede(largura).height(); }

void RotuloMen::ajustaAoTexto()
{
    if (wordWrap())
        resize(width(), heightForWidth(width()));
    else
        resize(mede(-1));
}

void RotuloMen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), bandeiras(), palette(), isEnabled(), textoMostrado(), foregroundRole());
}
