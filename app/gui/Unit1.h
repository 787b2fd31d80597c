#pragma once

#include "app/core/ConexaoBanco.h"

#include <QMainWindow>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TGauge;

// The main window: the inputs of a merge run, its progress and its refused statements; "Executar" runs it.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `localInstalacao`, when given, replaces the default installation folder in the path box.
    explicit TForm1(const QString& localInstalacao = {}, QWidget* pai = nullptr);
    ~TForm1() override;

    QLabel* Label1;
    QLineEdit* Edit1;
    QCheckBox* cbCor;
    QCheckBox* cbTam;
    QLabel* Label2;
    QLineEdit* eCodBar;
    QPushButton* Button1;
    TGauge* Gauge1;
    QListWidget* lb;
    QPushButton* btSimular; // not in the original design: opens the read-only preview

    // How the run asks for a database password the usual sources do not give.
    PedeSenha pedeSenha;

    static QString LocalPadrao();

    void Button1Click();
    void btSimularClick();

protected:
    void closeEvent(QCloseEvent* evento) override;

private:
    bool emExecucao_ = false;
};
