#pragma once

#include <QWidget>

// A horizontal bar gauge: a black bar on white, filled by the share of the position between minimum and maximum,
// with that share in whole percent written across it (black over the white part, white over the bar).
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* pai = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progresso_; }
    void setMinValue(int valor);
    void setMaxValue(int valor);
    void setProgress(int valor);
    // 0 to 100; 0 when minimum and maximum coincide.
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent* evento) override;

private:
    int min_ = 0;
    int max_ = 100;
    int progresso_ = 0;
};
