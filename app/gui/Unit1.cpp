#include "app/gui/Unit1.h"

#include "app/core/Diagnostico.h"
#include "app/core/Mesclagem.h"
#include "app/core/Regras.h"
#include "app/core/geral.h"
#include "app/core/Textos.h"
#include "app/gui/DelegadoLinha.h"
#include "app/gui/Gauge.h"
#include "app/gui/JanelaPrevia.h"
#include "app/gui/ObservadorJanela.h"
#include "app/gui/PedidoSenha.h"
#include "common/Men.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace {

template <typename T>
T* controle(QWidget* pai, const char* nome, const QRect& geometria)
{
    auto* c = new T(pai);
    c->setObjectName(QLatin1String(nome));
    c->setGeometry(geometria);
    return c;
}

// The window takes no input while a run holds it; it is given back when the run fails.
class EntradaBloqueada {
public:
    explicit EntradaBloqueada(QWidget* area)
        : area_(area)
    {
        area_->setEnabled(false);
    }
    ~EntradaBloqueada() { area_->setEnabled(true); }
    EntradaBloqueada(const EntradaBloqueada&) = delete;
    EntradaBloqueada& operator=(const EntradaBloqueada&) = delete;

private:
    QWidget* area_;
};

} // namespace

QString TForm1::LocalPadrao()
{
    return QStringLiteral("\\\\servidor\\sistemas\\loja");
}

TForm1::TForm1(const QString& localInstalacao, QWidget* pai)
    : QMainWindow(pai)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    QFont fonte(QStringLiteral("MS Sans Serif"));
    fonte.setPixelSize(11);
    setFont(fonte);

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("area"));
    area->setBackgroundRole(QPalette::Button);
    area->setAutoFillBackground(true);
    setCentralWidget(area);

    Label1 = controle<QLabel>(area, "Label1", QRect(29, 11, 175, 13));
    Label1->setText(QStringLiteral("Local de instalação do Brevant Orvex:"));
    Edit1 = controle<QLineEdit>(area, "Edit1", QRect(208, 8, 257, 21));
    Edit1->setText(localInstalacao.isEmpty() ? LocalPadrao() : localInstalacao);
    cbCor = controle<QCheckBox>(area, "cbCor", QRect(8, 40, 97, 17));
    cbCor->setText(QStringLiteral("Tirar as cores"));
    cbTam = controle<QCheckBox>(area, "cbTam", QRect(104, 40, 113, 17));
    cbTam->setText(QStringLiteral("Tirar os tamanhos"));
    Label2 = controle<QLabel>(area, "Label2", QRect(237, 41, 20, 13));
    Label2->setText(QStringLiteral("Ref:"));
    eCodBar = controle<QLineEdit>(area, "eCodBar", QRect(258, 38, 79, 21));
    Button1 = controle<QPushButton>(area, "Button1", QRect(448, 40, 75, 25));
    Button1->setText(QStringLiteral("Executar"));
    // Enter on the focused button runs it, as on the store's desktop; Qt does so by itself only inside dialogs.
    Button1->setAutoDefault(true);
    Gauge1 = controle<TGauge>(area, "Gauge1", QRect(88, 64, 225, 17));
    lb = controle<QListWidget>(area, "lb", QRect(48, 144, 465, 169));
    lb->setItemDelegate(new DelegadoLinha(13, lb));
    lb->setUniformItemSizes(true);
    // In the free area under "Executar"; after the designed controls in the tab order.
    btSimular = controle<QPushButton>(area, "btSimular", QRect(448, 72, 75, 25));
    btSimular->setText(QStringLiteral("Simular"));

    // The design's label widths are those of the Windows font; a text that needs more grows to the left, so that
    // it is neither cut nor drawn under the box it names.
    for (QLabel* l : {Label1, Label2}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        const int largura = l->sizeHint().width();
        if (largura > l->width())
            l->setGeometry(l->geometry().right() + 1 - largura, l->y(), largura, l->height());
    }

    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, cbCor);
    setTabOrder(cbCor, cbTam);
    setTabOrder(cbTam, lb);
    setTabOrder(lb, eCodBar);
    setTabOrder(eCodBar, btSimular);
    Button1->setFocus();

    resize(528, 336);
    move(237, 128);

    pedeSenha = [this](QString& usuario) { return TfSenha::Pede(usuario, this); };
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(btSimular, &QPushButton::clicked, this, &TForm1::btSimularClick);
}

TForm1::~TForm1() = default;

void TForm1::closeEvent(QCloseEvent* evento)
{
    // The run owns the window until it ends; a close now would pull it from under the run.
    if (emExecucao_)
        evento->ignore();
    else
        QMainWindow::closeEvent(evento);
}

void TForm1::Button1Click()
{
    if (emExecucao_)
        return;
    if (mesclagem::Regras::soBrancos(eCodBar->text())) {
        QMessageBox::warning(this, QApplication::applicationName(), mesclagem::Regras::textoSoBrancos());
        return;
    }
    for (const QString& pergunta : textos::Confirmacoes)
        if (Mensagem(textos::TituloConfirmacao, pergunta, 2, 3) != 1)
            return;

    QString falha;
    {
        emExecucao_ = true;
        EntradaBloqueada bloqueio(centralWidget());
        try {
            LocalSistema = Edit1->text();
            // The connection left by an earlier run is closed before the new one is opened.
            Conexao.reset();
            Conexao = AbreConexao(LocalSistema, pedeSenha);
            OpcoesMesclagem opcoes;
            opcoes.tirarCores = cbCor->isChecked();
            opcoes.tirarTamanhos = cbTam->isChecked();
            opcoes.codbar = eCodBar->text();
            ObservadorJanela observador(*this);
            QElapsedTimer relogio;
            relogio.start();
            const ResumoMesclagem resumo = Mescla(*Conexao, opcoes, observador);
            // The run's numbers under its "erro:" lines, as the terminal prints them.
            lb->addItems(textos::Resumo(resumo, false, relogio.elapsed()).split(u'\n', Qt::SkipEmptyParts));
        } catch (const std::exception& e) {
            falha = diagnostico::Texto(e);
        } catch (...) {
            falha = QStringLiteral("Erro desconhecido.");
        }
        emExecucao_ = false;
        if (!falha.isNull()) {
            // Still locked: input that came during the run must not reach the window before the box is seen.
            QMessageBox::critical(this, QApplication::applicationName(), falha);
            return;
        }
    }

    Mensagem(textos::TituloFim, textos::TextoFim, 4, 1);
    close();
}

// The preview only reads: no confirmations, and the window stays usable while it computes.
void TForm1::btSimularClick()
{
    try {
        OpcoesMesclagem opcoes;
        opcoes.tirarCores = cbCor->isChecked();
        opcoes.tirarTamanhos = cbTam->isChecked();
        opcoes.codbar = eCodBar->text();
        auto* janela = new JanelaPrevia(AbreConexao(Edit1->text(), pedeSenha), opcoes, this);
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->show();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QApplication::applicationName(), QString::fromUtf8(e.what()));
    }
}
