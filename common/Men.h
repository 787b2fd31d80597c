#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class BotaoMen;
class QLabel;
class QLineEdit;
class QTimer;
class RotuloMen;

// The message window: a bold title, a text, one of four pictures and one of the button sets, laid out by Mensagem.
class TfMen : public QDialog {
    Q_OBJECT
public:
    explicit TfMen(QWidget* dono = nullptr);
    ~TfMen() override;

    RotuloMen* Label3; // title
    RotuloMen* Label1; // text
    RotuloMen* Label2; // never seen: hidden at every paint
    QLabel* para; // picture code 1
    QLabel* pergunta; // 2
    QLabel* exclama; // 3
    QLabel* informa; // 4
    BotaoMen* sim;
    BotaoMen* nao;
    BotaoMen* ok;
    QLineEdit* Edit1; // holds the focus until the first paint
    QTimer* tFecAut; // automatic close, disabled
    QTimer* tHabBot; // enabling of the buttons, disabled

    quint16 botoes = 0;
    quint16 imagem = 0;

    // deQuem with each oQue replaced by PorQuem; everything beyond 2500 characters after a replaced one is dropped.
    QString Trocar(const QString& oQue, const QString& PorQuem, const QString& deQuem) const;
    // Makes the picture of picture code `qual` visible; never hides one.
    void MudaFundo(quint16 qual);
    // Closes the window from code: a modal run then ends with 2, a modeless window is hidden and keeps -1.
    void fecha();

    // Outer size (frame included) and client size. The frame is what the native window reports: the offscreen
    // platform knows its frame as soon as the window exists; an X11 window manager that answers a frame request
    // tells it before the show, any other only once the window is shown. Until then (and always without a window
    // manager) the outer size is the client size.
    int larguraJanela() const;
    int alturaJanela() const;
    void defineLarguraCliente(int largura);
    void defineAlturaCliente(int altura);
    // Places the window's outer top-left corner.
    void defineLugar(int esquerda, int topo);
    // Gives the window its dialog frame (title bar "Mensagem" and close box, no sizing, no minimise or maximise)
    // keeping its outer size.
    void defineMolduraDeDialogo();

    void reject() override;

    // A click on a button, or Enter, that comes before the window has been on the screen this long does not answer:
    // each confirmation opens where the last one was, with Sim under the pointer, and three quick clicks would
    // otherwise pass all three. Escape and the close box answer Não at once. 0: every answer counts at once.
    static int esperaParaResponderMs;
    bool podeResponder() const;

protected:
    bool event(QEvent* evento) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void paintEvent(QPaintEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void mousePressEvent(QMouseEvent* evento) override;
    void mouseMoveEvent(QMouseEvent* evento) override;
    void mouseReleaseEvent(QMouseEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;

private:
    QMargins moldura() const;
    // Keeps the outer size once the window manager's frame is known: the client shrinks by it.
    void acertaMoldura();
    void FormCreate();
    void FormActivate();
    void FormPaint();
    // Runs before the focused control sees the key; true when the key was used up here.
    bool FormKeyDown(QKeyEvent* evento);
    void FormMouseDown(const QPoint& ponto);
    void FormMouseMove(Qt::MouseButtons botoesMouse);
    void FormMouseUp();
    void tFecAutTimer();
    void tHabBotTimer();

    qint32 xIni = 0;
    qint32 yIni = 0;
    bool MoverJanela = false;
    QMargins molduraUsada_; // the frame the client size was last computed with
    // Set once a size is given as the client's: a frame known later no longer takes from it.
    bool larguraDoCliente_ = false;
    bool alturaDoCliente_ = false;
    QElapsedTimer visivel_; // since the window was last shown
};

// The last window Mensagem created; null once that window is freed.
extern QPointer<TfMen> fMen;

// Shows a message window and returns its answer: 1 for Sim or OK, 2 for Não, Escape or the close box. Picture codes:
// 1 stop, 2 question, 3 exclamation, 4 information. Button sets: 1 OK; 2 Sim/Não focused on Sim; 3 Sim/Não
// focused on Não; 0 none, modeless: returns at once (0) and leaves the window open; above 3 none, modal.
quint16 Mensagem(const QString& titulo, const QString& texto, quint16 imagem, quint16 botoes);
