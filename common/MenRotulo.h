#pragma once

#include <QLabel>

// A plain-text label that draws and measures its text the way the designed windows expect: "&" underlines the
// next character and is not shown ("&&" shows one "&") even without a buddy, a carriage return + line feed is one
// line break, and an empty caption measures as one space (one line high).
class RotuloMen : public QLabel {
    Q_OBJECT
public:
    explicit RotuloMen(QWidget* pai = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int largura) const override;

    // Takes the size of the text: its natural size, or with word wrap the current width and the wrapped height.
    void ajustaAoTexto();

protected:
    void paintEvent(QPaintEvent* evento) override;

private:
    int bandeiras() const;
    QString textoMostrado() const;
    QSize mede(int largura) const;
};
