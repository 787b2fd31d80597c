#include "common/Men.h"

#include "common/MenBotao.h"
#include "common/MenImagens.h"
#include "common/MenMoldura.h"
#include "common/MenRotulo.h"
#include "common/Plataforma.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <typeinfo>

QPointer<TfMen> fMen;

namespace {

QFont fonte(const QString& familia, int altura, bool negrito = false)
{
    QFont f(familia);
    f.setPixelSize(altura);
    f.setBold(negrito);
    return f;
}

QLabel* imagemDoForm(QWidget* pai, const char* nome, int esquerda, int topo, const QImage& desenho)
{
    auto* l = new QLabel(pai);
    l->setObjectName(QLatin1String(nome));
    l->setGeometry(esquerda, topo, LadoImagemMen, LadoImagemMen);
    l->setPixmap(Transparente(desenho));
    l->setAttribute(Qt::WA_NoMousePropagation);
    l->hide();
    return l;
}

RotuloMen* rotuloDoForm(QWidget* pai, const char* nome, const QFont& f, const QColor& cor)
{
    auto* l = new RotuloMen(pai);
    l->setObjectName(QLatin1String(nome));
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, cor);
    l->setPalette(pal);
    // A press on a label is the label's own, not the start of a drag of the window.
    l->setAttribute(Qt::WA_NoMousePropagation);
    return l;
}

BotaoMen* botaoDoForm(QWidget* pai, const char* nome, const QString& legenda, int esquerda, const QImage& tira, int espacamento)
{
    auto* b = new BotaoMen(pai);
    b->setObjectName(QLatin1String(nome));
    b->setText(legenda);
    b->setGeometry(esquerda, 161, 91, 26);
    b->defineGlifo(Transparente(tira), espacamento);
    return b;
}

unsigned somDaImagem(quint16 imagem)
{
    switch (imagem) {
    case 1:
        return MB_ICONERROR;
    case 2:
        return MB_ICONQUESTION;
    case 3:
        return MB_ICONWARNING;
    case 4:
        return MB_ICONINFORMATION;
    default:
        return 0;
    }
}

} // namespace

TfMen::TfMen(QWidget* dono) : QDialog(dono, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fMen"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setFont(fonte(QStringLiteral("System"), 13));
    setFixedSize(380, 195);
    // Only the main window's closing ends the program; a message window left open must not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);

    Label3 = rotuloDoForm(this, "Label3", fonte(QStringLiteral("Arial"), 15, true), Qt::black);
    Label3->move(70, 37);
    Label1 = rotuloDoForm(this, "Label1", fonte(QStringLiteral("Arial"), 12, true), Qt::black);
    Label1->move(72, 69);
    Label2 = rotuloDoForm(this, "Label2", fonte(QStringLiteral("System"), 13), Qt::white);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setGeometry(6, 7, 346, 16);
    Label2->setText(QStringLiteral("Mensagem"));
    Label3->ajustaAoTexto();
    Label1->ajustaAoTexto();

    para = imagemDoForm(this, "para", 18, 31, DesenhoPara());
    pergunta = imagemDoForm(this, "pergunta", 18, 30, DesenhoPergunta());
    exclama = imagemDoForm(this, "exclama", 18, 30, DesenhoExclama());
    informa = imagemDoForm(this, "informa", 18, 31, DesenhoInforma());

    sim = botaoDoForm(this, "sim", QStringLiteral("&Sim"), 97, TiraVisto(), 15);
    nao = botaoDoForm(this, "nao", QStringLiteral("&Não"), 207, TiraXis(), 15);
    ok = botaoDoForm(this, "ok", QStringLiteral("&OK"), 152, TiraVisto(), 19);
    connect(sim, &QPushButton::clicked, this, [this] {
        if (podeResponder())
            done(1);
    });
    connect(nao, &QPushButton::clicked, this, [this] {
        if (podeResponder())
            done(2);
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (podeResponder())
            done(1);
    });

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(296, 56, 0, 24);
    Edit1->setFocusPolicy(Qt::ClickFocus); // no tab stop
    setTabOrder(sim, nao);
    setTabOrder(nao, ok);
    setTabOrder(ok, Edit1);
    Edit1->setFocus();

    tFecAut = new QTimer(this);
    tFecAut->setObjectName(QStringLiteral("tFecAut"));
    tFecAut->setInterval(1000);
    connect(tFecAut, &QTimer::timeout, this, &TfMen::tFecAutTimer);
    tHabBot = new QTimer(this);
    tHabBot->setObjectName(QStringLiteral("tHabBot"));
    tHabBot->setInterval(1000);
    connect(tHabBot, &QTimer::timeout, this, &TfMen::tHabBotTimer);

    // The window sees every key before the focused control does.
    for (QWidget* w : {static_cast<QWidget*>(sim), static_cast<QWidget*>(nao), static_cast<QWidget*>(ok), static_cast<QWidget*>(Edit1)})
        w->installEventFilter(this);

    FormCreate();
}

TfMen::~TfMen() = default;

void TfMen::FormCreate() { MoverJanela = false; }

QMargins TfMen::moldura() const
{
    const QWindow* nativa = windowHandle();
    return nativa ? nativa->frameMargins() : QMargins();
}

int TfMen::larguraJanela() const
{
    const QMargins m = moldura();
    return width() + m.left() + m.right();
}

int TfMen::alturaJanela() const
{
    const QMargins m = moldura();
    return height() + m.top() + m.bottom();
}

void TfMen::defineLarguraCliente(int largura)
{
    larguraDoCliente_ = true;
    setFixedSize(largura, height());
}

void TfMen::defineAlturaCliente(int altura)
{
    alturaDoCliente_ = true;
    setFixedSize(width(), altura);
}

void TfMen::defineLugar(int esquerda, int topo)
{
    const QMargins m = moldura();
    // Before the first show Qt counts the frame in a move only if it has already taken note of it, which it does
    // at no fixed moment; placing the client by the known frame does not depend on that.
    if (m.isNull())
        move(esquerda, topo);
    else
        setGeometry(esquerda + m.left(), topo + m.top(), width(), height());
}

void TfMen::acertaMoldura()
{
    const QMargins m = moldura();
    if (m == molduraUsada_)
        return;
    // A size given as the window's was laid out with the frame known then: the client gives up what the frame now
    // takes. A size given as the client's stays, and the window grows by the frame instead.
    const QSize cliente(larguraDoCliente_ ? width() : width() + molduraUsada_.left() + molduraUsada_.right() - m.left() - m.right(),
                        alturaDoCliente_ ? height() : height() + molduraUsada_.top() + molduraUsada_.bottom() - m.top() - m.bottom());
    molduraUsada_ = m;
    setFixedSize(cliente);
}

void TfMen::defineMolduraDeDialogo()
{
    const QSize externo(larguraJanela(), alturaJanela());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    // The frame is known before the first show where the platform or the window manager can tell it then.
    create();
    SoCaixaDeFechar(*this);
    PedeMoldura(*this);
    const QMargins m = moldura();
    molduraUsada_ = m;
    setFixedSize(externo.width() - m.left() - m.right(), externo.height() - m.top() - m.bottom());
}

QString TfMen::Trocar(const QString& oQue, const QString& PorQuem, const QString& deQuem) const
{
    QString texto = deQuem;
    if (oQue.isEmpty())
        return texto;
    // Searching on after each replacement keeps a replacement that holds oQue from looping forever.
    qsizetype de = 0;
    for (;;) {
        const qsizetype p = texto.indexOf(oQue, de);
        if (p < 0)
            return texto;
        texto.remove(p, oQue.size());
        texto = texto.left(p) + PorQuem + texto.mid(p, 2500);
        de = p + PorQuem.size();
    }
}

void TfMen::MudaFundo(quint16 qual)
{
    switch (qual) {
    case 1:
        para->show();
        break;
    case 2:
        pergunta->show();
        break;
    case 3:
        exclama->show();
        break;
    case 4:
        informa->show();
        break;
    default:
        break;
    }
}

void TfMen::fecha()
{
    setResult(-1);
    close();
}

void TfMen::reject()
{
    if (isModal())
        done(2);
    else
        hide();
}

void TfMen::closeEvent(QCloseEvent* evento)
{
    // The close box, the system's close command and fecha: a modal run answers 2, a modeless window only hides.
    if (isModal())
        done(2);
    evento->accept();
}

int TfMen::esperaParaResponderMs = 500;

bool TfMen::podeResponder() const
{
    return esperaParaResponderMs <= 0 || (visivel_.isValid() && visivel_.elapsed() >= esperaParaResponderMs);
}

bool TfMen::event(QEvent* evento)
{
    if (evento->type() == QEvent::Show)
        visivel_.start();
    if (evento->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(evento);
}

void TfMen::FormActivate()
{
    if (botoes != 0) {
        if (const unsigned som = somDaImagem(imagem))
            MessageBeep(som);
    }
}

void TfMen::paintEvent(QPaintEvent*) { FormPaint(); }

void TfMen::FormPaint()
{
    try {
        // A window manager tells the frame only once the window is on the screen.
        acertaMoldura();
        const QSize externo(larguraJanela(), alturaJanela());
        QPixmap fundo(externo);
        {
            QPainter p(&fundo);
            p.setBrush(palette().color(QPalette::Button));
            // The outline falls outside the bitmap.
            p.drawRect(QRect(QPoint(-2, -2), QPoint(externo.width() + 2, externo.height() + 2)));
        }
        QPainter(this).drawPixmap(0, 0, fundo);

        const int topo = height() - ok->height() - 10;
        for (BotaoMen* b : {sim, nao, ok})
            b->move(b->x(), topo);
        Label2->hide();
        MudaFundo(imagem);
    } catch (...) {
        // A failure here must not cost the window its paint or its focus step.
    }

    // Edit1 takes no tab and has no width: once the focus leaves it, it never comes back, so this runs once. The
    // window's own focus is asked, not the application's: some window systems activate a window after its first
    // paint, and the button must hold the focus when they do.
    if (focusWidget() == Edit1) {
        BotaoMen* alvo = botoes == 1 ? ok : botoes == 2 ? sim : botoes == 3 ? nao : nullptr;
        if (alvo && alvo->isVisible())
            alvo->setFocus(Qt::OtherFocusReason);
    }
}

bool TfMen::eventFilter(QObject* objeto, QEvent* evento)
{
    if (evento->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(evento)))
        return true;
    return QDialog::eventFilter(objeto, evento);
}

void TfMen::keyPressEvent(QKeyEvent* evento)
{
    // Keys the focused control passed on, or keys while nothing has the focus: nothing more to do with them, and
    // QDialog's own Escape and default-button handling must not run.
    if (!FormKeyDown(evento))
        evento->ignore();
}

bool TfMen::FormKeyDown(QKeyEvent* evento)
{
    switch (evento->key()) {
    case Qt::Key_Escape:
        // While Não is on the window it is the cancel button and answers 2 itself; otherwise Escape closes.
        if (nao->isHidden())
            close();
        else if (nao->isEnabled())
            done(2);
        return true;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isVisible() && b->isEnabled())
            b->click();
        return true;
    default:
        return false;
    }
}

void TfMen::mousePressEvent(QMouseEvent* evento) { FormMouseDown(evento->position().toPoint()); }

void TfMen::mouseMoveEvent(QMouseEvent* evento) { FormMouseMove(evento->buttons()); }

void TfMen::mouseReleaseEvent(QMouseEvent*) { FormMouseUp(); }

void TfMen::FormMouseDown(const QPoint& ponto)
{
    xIni = ponto.x();
    yIni = ponto.y();
    MoverJanela = true;
}

void TfMen::FormMouseMove(Qt::MouseButtons botoesMouse)
{
    if (!(botoesMouse & Qt::LeftButton) || !MoverJanela)
        return;
    const QPoint cursor = GetCursorPos();
    // The press point was in client coordinates and move() places the frame: as designed, the frame's offset stays.
    move(cursor.x() - xIni, cursor.y() - yIni);
}

void TfMen::FormMouseUp() { MoverJanela = false; }

void TfMen::tFecAutTimer()
{
    if (isModal())
        done(1);
    else
        setResult(1);
}

void TfMen::tHabBotTimer()
{
    // Only the plain kinds of button; anything derived from them is left as it is.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        const std::type_info& classe = typeid(*b);
        if (classe == typeid(QPushButton) || classe == typeid(BotaoMen))
            b->setEnabled(true);
    }
}

namespace {

// Mensagem's steps 6 to 9, in order: the text, wrapped when too wide, then either the window grows to hold it above
// the buttons or it is centred above their designed row.
void ajustaTexto(TfMen& janela, const QString& texto)
{
    // 6.
    RotuloMen* texto1 = janela.Label1;
    texto1->setText(janela.Trocar(QStringLiteral("|"), QStringLiteral("\r\n"), texto));
    texto1->ajustaAoTexto();

    // 7.
    const int linhaCentral = janela.ok->y();

    // 8.
    if (texto1->x() + texto1->width() > janela.larguraJanela() - 20) {
        texto1->setWordWrap(true);
        texto1->resize(janela.larguraJanela() - texto1->x() - 20, texto1->height());
        texto1->ajustaAoTexto();
    }

    // 9.
    if (janela.height() - janela.ok->height() - 10 < texto1->y() + texto1->height())
        janela.defineAlturaCliente(texto1->y() + texto1->height() + janela.ok->height() + 20);
    else
        texto1->move(texto1->x(), (linhaCentral - texto1->height()) / 2);
}

// Centres the button set on the client; their vertical place comes at paint time.
void mostraBotoes(TfMen& janela, quint16 botoes)
{
    BotaoMen* ok = janela.ok;
    BotaoMen* sim = janela.sim;
    BotaoMen* nao = janela.nao;
    if (botoes == 1) {
        ok->show();
        ok->move((janela.width() - ok->width()) / 2, ok->y());
    } else if (botoes == 2 || botoes == 3) {
        sim->move((janela.width() - sim->width() - nao->width() - 20) / 2, sim->y());
        nao->move(sim->x() + sim->width() + 20, nao->y());
        sim->show();
        nao->show();
    }
}

// Shows a window nobody answers, painted before the call returns; the application frees it when it ends.
void mostraSemEsperar(TfMen* janela)
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, janela, &QObject::deleteLater);
    janela->show();
    // A paint reaches the screen only once the window system has exposed the window; that takes a round trip.
    QElapsedTimer espera;
    espera.start();
    while (!janela->windowHandle()->isExposed() && espera.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    janela->repaint();
}

} // namespace

quint16 Mensagem(const QString& titulo, const QString& texto, quint16 imagem, quint16 botoes)
{
    // 1. Owned by the application: no parent widget.
    auto* janela = new TfMen();
    fMen = janela;
    std::unique_ptr<TfMen> dono(janela);

    // 2.
    janela->defineMolduraDeDialogo();
    // 3.
    janela->botoes = botoes;
    janela->imagem = imagem;
    // 4.
    for (QWidget* w : {static_cast<QWidget*>(janela->para), static_cast<QWidget*>(janela->pergunta), static_cast<QWidget*>(janela->exclama),
                       static_cast<QWidget*>(janela->informa), static_cast<QWidget*>(janela->ok), static_cast<QWidget*>(janela->sim),
                       static_cast<QWidget*>(janela->nao), static_cast<QWidget*>(janela->Label1)})
        w->hide();

    // 5. Each step uses the sizes the steps before it produced.
    RotuloMen* titulo3 = janela->Label3;
    titulo3->setText(titulo);
    titulo3->ajustaAoTexto();
    if (titulo3->x() + titulo3->width() > janela->larguraJanela() - 20)
        janela->defineLarguraCliente(titulo3->x() + titulo3->width() + 20);

    // 6 to 9.
    ajustaTexto(*janela, texto);
    RotuloMen* texto1 = janela->Label1;

    // 10. Larger than the screen gives a negative place, as designed.
    const QRect tela = QGuiApplication::primaryScreen()->geometry();
    janela->defineLugar(tela.x() + (tela.width() - janela->larguraJanela()) / 2, tela.y() + (tela.height() - janela->alturaJanela()) / 2);

    // 11.
    titulo3->move(titulo3->x(), qMax(5, texto1->y() - 35));

    // 12.
    texto1->show();

    // 13.
    mostraBotoes(*janela, botoes);

    // 14.
    if (botoes == 0) {
        // Stays open after the call and belongs to the application until it ends.
        dono.release();
        mostraSemEsperar(janela);
        return 0;
    }
    const int resultado = janela->exec();
    return quint16(resultado);
}
