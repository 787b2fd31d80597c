#pragma once

#include "app/core/dados/ConexaoBanco.h"
#include "app/core/regras/Mesclagem.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class TGauge;
class QEventLoop;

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
    QCheckBox* cbParecidos; // only groups whose descriptions are alike merge
    QCheckBox* cbEquivalentes; // barcodes that are one GTIN written differently merge too
    QLabel* Label2;
    QLineEdit* eCodBar;
    QPushButton* Button1;
    TGauge* Gauge1;
    QListWidget* lb;
    QPushButton* btSimular; // not in the original design: opens the read-only preview
    QPushButton* btHistorico; // nor this: opens the journal of the store's database, where runs are undone

    // How the run asks for a database password the usual sources do not give.
    dados::PedeSenha pedeSenha;

    static QString LocalPadrao();

    // Runs a merge after the three confirmations. The merge goes on a thread of its own while the window keeps
    // its event loop; this returns when the run has ended (or was stopped).
    void Button1Click();
    void btSimularClick();
    void btHistoricoClick();

protected:
    void closeEvent(QCloseEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;

private:
    regras::OpcoesMesclagem opcoesDaTela() const;
    struct Rodada;
    // What comes after a run: the closing message, another go (without the journal), or nothing.
    enum class Seguimento { Fim, Repete, Para };
    void criaControles(QWidget* area, const QString& localInstalacao);
    void ajustaRotulos();
    // One run with the window locked, from its start to what it showed of its outcome; `aberta`, when given, is the
    // connection opened before the questions.
    Seguimento executa(bool comDiario, std::unique_ptr<dados::ConexaoPg> aberta);
    std::shared_ptr<Rodada> inicia(bool comDiario, std::unique_ptr<dados::ConexaoPg> aberta);
    // Holds the window, its events still going, until `rodada` ends or is given up.
    void aguarda(const std::shared_ptr<Rodada>& rodada);
    // Opens the store of the path box on a thread of its own, as a run does, and runs `depois` there on it; nullptr
    // when it failed (said in the list and a box) or was stopped (said in the list).
    std::unique_ptr<dados::ConexaoPg> conectaLoja(const std::function<void(dados::ConexaoPg&)>& depois = {});
    // The password asked on this thread for the thread of `rodada`, which waits for it.
    dados::PedeSenha senhaPara(const std::shared_ptr<Rodada>& rodada);
    void mostraConectando(const QString& local);
    Seguimento mostraDesfecho(Rodada& rodada, bool comDiario);
    void mostraInterrupcao(const regras::ResumoMesclagem& resumo, qint64 ms);
    void mostraRegistro(const Rodada& rodada);
    // An attempt that failed: one line in the list saying why (then where its log is), and the whole text in a box.
    void mostraFalha(const QString& texto, const Rodada* rodada = nullptr);
    // Escape or the close box during a run: asks whether to stop it, and stops it on yes.
    void perguntaParada();
    void fimDaRodada(const std::shared_ptr<Rodada>& rodada);
    void tiraConectando();

    bool emExecucao_ = false;
    bool perguntando_ = false;
    bool respostaTardia_ = false; // the stop question was answered after the run had ended
    std::shared_ptr<Rodada> rodada_;
    QEventLoop* espera_ = nullptr;
    QListWidgetItem* conectando_ = nullptr; // "conectando a …" while the run has no connection yet
    // Runs and connections given up while still connecting: their threads end once libpq gives up or connects.
    std::vector<std::thread> abandonadas_;
};
