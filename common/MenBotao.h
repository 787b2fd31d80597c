#pragma once

#include <QPixmap>
#include <QPushButton>

// A push button with a glyph strip: three images of equal width side by side (normal, disabled, pressed), the
// glyph a fixed margin in from the left edge and the caption a fixed spacing after it.
class BotaoMen : public QPushButton {
    Q_OBJECT
public:
    explicit BotaoMen(QWidget* pai = nullptr);

    void defineGlifo(const QPixmap& tira, int espacamento, int margem = 2);
    // The image of the strip for the button's state: 0 normal, 1 disabled, 2 pressed.
    int glifoAtual() const;

protected:
    void paintEvent(QPaintEvent* evento) override;

private:
    QPixmap tira_;
    int espacamento_ = 4;
    int margem_ = 2;
};
