/*
 * Draws the message pictures and button glyph strips in code, so no image resources are loaded.
 * Each drawing starts as an olive canvas from fundoOliva, which figura or tira hands to a lambda
 * that paints the shape. Transparente later turns the olive into transparency, taking the key
 * colour from the bottom-left pixel, so a shape must neither cover that corner nor use olive
 * itself.
 */
#include "common/MenImagens.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <functional>

namespace {

const QColor oliva(128, 128, 0);
const QColor vermelho(255, 0, 0);
const QColor vermelhoEscuro(128, 0, 0);
const QColor verde(0, 160, 0);
const QColor verdeEscuro(0, 96, 0);
const QColor cinza(128, 128, 128);
const QColor branco(255, 255, 255);

// No antialiasing: blended edge pixels would be neither the figure's colour nor the masked background.
QImage fundoOliva(int largura, int altura)
{
    QImage img(largura, altura, QImage::Format_RGB32);
    img.fill(oliva);
    return img;
}

// The dark red pen and red brush set here are the defaults; a lambda changes them only where its
// shape needs others.
QImage figura(const std::function<void(QPainter&)>& desenha)
{
    QImage img = fundoOliva(LadoImagemMen, LadoImagemMen);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(vermelhoEscuro, 1));
    p.setBrush(vermelho);
    desenha(p);
    return img;
}

// One glyph per state, each in its 18 × 18 cell; `estado` 0 normal, 1 disabled, 2 pressed.
QImage tira(const std::function<void(QPainter&, int estado)>& desenha)
{
    QImage img = fundoOliva(3 * LadoGlifoMen, LadoGlifoMen);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int estado = 0; estado < 3; ++estado) {
        p.save();
        p.translate(estado * LadoGlifoMen, 0);
        // The clip keeps wide or shifted strokes out of the neighbouring cell, and save/restore
        // stops the offset from adding up: the cells start at 0, 18 and 36.
        p.setClipRect(0, 0, LadoGlifoMen, LadoGlifoMen);
        desenha(p, estado);
        p.restore();
    }
    return img;
}

// The outline goes first and 2 pixels wider, so the colour drawn over it leaves a 1-pixel border
// on each side.
void desenhaTraco(QPainter& p, const QPolygon& linha, const QColor& contorno, const QColor& cor, int espessura)
{
    p.setPen(QPen(contorno, espessura + 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolyline(linha);
    p.setPen(QPen(cor, espessura, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolyline(linha);
}

} // namespace

QImage DesenhoPara()
{
    return figura([](QPainter& p) {
        p.drawPolygon(QPolygon({QPoint(2, 4), QPoint(32, 4), QPoint(17, 31)}));
        // Without a pen the white bars keep their exact width of 5; an outline would enlarge them.
        p.setPen(Qt::NoPen);
        p.setBrush(branco);
        p.drawRect(15, 8, 5, 11);
        p.drawRect(15, 21, 5, 4);
    });
}

QImage DesenhoPergunta()
{
    return figura([](QPainter& p) {
        QPainterPath gancho;
        gancho.moveTo(8, 13);
        // Qt angles grow counterclockwise, so -270 from 180 runs clockwise from the left over the
        // top and right to the bottom, (17.5, 20), where the stem begins.
        gancho.arcTo(QRectF(8, 3, 19, 17), 180, -270);
        gancho.lineTo(17.5, 22);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(vermelhoEscuro, 7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(gancho);
        p.setPen(QPen(vermelho, 5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(gancho);
        p.setPen(QPen(vermelhoEscuro, 1));
        p.setBrush(vermelho);
        p.drawRect(14, 26, 7, 6);
    });
}

QImage DesenhoExclama()
{
    return figura([](QPainter& p) {
        p.drawPolygon(QPolygon({QPoint(13, 2), QPoint(22, 2), QPoint(20, 23), QPoint(15, 23)}));
        p.drawRect(14, 26, 7, 6);
    });
}

QImage DesenhoInforma()
{
    return figura([](QPainter& p) {
        p.drawEllipse(13, 2, 8, 7);
        p.drawPolygon(QPolygon({QPoint(10, 12), QPoint(21, 12), QPoint(21, 28), QPoint(24, 28), QPoint(24, 32), QPoint(10, 32),
                                QPoint(10, 28), QPoint(13, 28), QPoint(13, 16), QPoint(10, 16)}));
    });
}

QImage TiraVisto()
{
    return tira([](QPainter& p, int estado) {
        const QPolygon visto({QPoint(3, 9), QPoint(7, 13), QPoint(14, 4)});
        if (estado == 1) {
            // The white copy must come first: the grey one covers it except for a lower-right
            // edge, which gives the engraved disabled look.
            desenhaTraco(p, visto.translated(1, 1), branco, branco, 2);
            desenhaTraco(p, visto, cinza, cinza, 2);
        } else {
            // BotaoMen also shifts the whole cell by 1 while pressed, so the tick moves 2 pixels
            // in all.
            desenhaTraco(p, visto.translated(estado == 2 ? 1 : 0, estado == 2 ? 1 : 0), verdeEscuro, verde, 2);
        }
    });
}

QImage TiraXis()
{
    return tira([](QPainter& p, int estado) {
        const QPolygon a({QPoint(4, 4), QPoint(13, 13)});
        const QPolygon b({QPoint(13, 4), QPoint(4, 13)});
        const int d = estado == 2 ? 1 : 0;
        for (const QPolygon& traco : {a, b}) {
            if (estado == 1) {
                desenhaTraco(p, traco.translated(1, 1), branco, branco, 2);
                desenhaTraco(p, traco, cinza, cinza, 2);
            } else {
                desenhaTraco(p, traco.translated(d, d), vermelhoEscuro, vermelho, 2);
            }
        }
    });
}

QPixmap Transparente(const QImage& desenho)
{
    QPixmap pm = QPixmap::fromImage(desenho);
    // A null image has no corner pixel to read, so it skips the mask and gives a null pixmap.
    if (!desenho.isNull())
        pm.setMask(pm.createMaskFromColor(desenho.pixelColor(0, desenho.height() - 1), Qt::MaskInColor));
    return pm;
}
