#include "app/gui/Unit1.h"

#include "app/core/dados/geral.h"
#include "app/core/diario/Diario.h"
#include "app/core/execucao/RegistroExecucao.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Textos.h"
#include "app/gui/DelegadoLinha.h"
#include "app/gui/Gauge.h"
#include "app/gui/JanelaDiario.h"
#include "app/gui/JanelaPrevia.h"
#include "app/gui/ObservadorJanela.h"
#include "app/gui/PedidoSenha.h"
#include "common/Men.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <mutex>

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
    explicit EntradaBloqueada(QWidget* area) : area_(area) { area_->setEnabled(false); }
    ~EntradaBloqueada() { area_->setEnabled(true); }
    EntradaBloqueada(const EntradaBloqueada&) = delete;
    EntradaBloqueada& operator=(const EntradaBloqueada&) = delete;

private:
    QWidget* area_;
};

const QString TituloSemDiario = QStringLiteral("Mesclar sem diário?");
const QString PerguntaSemDiario = QStringLiteral("Mesclar mesmo assim, SEM diário? Sem o diário, esta mesclagem NÃO poderá ser desfeita "
                                                 "depois. Responda Não para pedir o privilégio ao administrador antes.");

// The log's path on a line of its own: the list is narrower than the sentence and the path together.
void MostraCaminhoRegistro(QListWidget* lista, const QString& caminho)
{
    lista->addItem(QStringLiteral("Registro desta execução:"));
    lista->addItem(QDir::toNativeSeparators(caminho));
}

const QString TituloParada = QStringLiteral("Mesclagem em andamento");
const QString PerguntaParada = QStringLiteral("Parar a mesclagem? Os grupos já gravados ficam mesclados; o lote em andamento é desfeito.");

} // namespace

// What the window and the run's thread share. The connection belongs to the run's thread; the window only reaches
// it to stop it, under the lock, so that it never touches one that the thread has closed.
struct TForm1::Rodada {
    std::mutex m;
    dados::ConexaoPg* conexao = nullptr;
    std::atomic<bool> parar{false};
    bool conectando = true; // under m
    bool terminou = false; // window thread only
    bool abandonada = false; // window thread only
    // The outcome, handed over with the run's last queued call.
    QString falha;
    bool interrompida = false;
    ResumoMesclagem resumo;
    QStringList numeros; // the run's summary, for the list under its "erro:" lines
    // Opened before the thread starts, so that the window knows its path; written only by the run's thread.
    std::shared_ptr<RegistroExecucao> registro;
    QString semDiario; // the journal could not be kept: why, and what to grant
    std::thread linha;

    // From the window's thread. True: the run will stop on its own; false: it is still connecting.
    bool para()
    {
        std::lock_guard trava(m);
        parar = true;
        if (conexao)
            conexao->interrompe();
        return !conectando;
    }
};

QString TForm1::LocalPadrao() { return QStringLiteral("\\\\servidor\\sistemas\\loja"); }

TForm1::TForm1(const QString& localInstalacao, QWidget* pai) : QMainWindow(pai)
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
    btHistorico = controle<QPushButton>(area, "btHistorico", QRect(448, 104, 75, 25));
    btHistorico->setText(QStringLiteral("Histórico"));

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
    setTabOrder(btSimular, btHistorico);
    Button1->setFocus();

    resize(528, 336);
    move(237, 128);

    pedeSenha = [this](QString& usuario) { return TfSenha::Pede(usuario, this); };
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(btSimular, &QPushButton::clicked, this, &TForm1::btSimularClick);
    connect(btHistorico, &QPushButton::clicked, this, &TForm1::btHistoricoClick);
}

TForm1::~TForm1()
{
    for (std::thread& t : abandonadas_)
        t.join();
}

void TForm1::closeEvent(QCloseEvent* evento)
{
    // The run owns the window until it ends; the close box only offers to stop it.
    if (emExecucao_) {
        evento->ignore();
        perguntaParada();
    } else {
        QMainWindow::closeEvent(evento);
    }
}

void TForm1::keyPressEvent(QKeyEvent* evento)
{
    if (emExecucao_ && evento->key() == Qt::Key_Escape)
        perguntaParada();
    else
        QMainWindow::keyPressEvent(evento);
}

void TForm1::perguntaParada()
{
    if (perguntando_ || !rodada_ || rodada_->terminou || rodada_->parar)
        return;
    perguntando_ = true;
    const bool parar = Mensagem(TituloParada, PerguntaParada, 2, 3) == 1;
    perguntando_ = false;
    // The run may have ended while the question was up.
    if (!parar || !rodada_ || rodada_->terminou)
        return;
    if (!rodada_->para()) {
        // Still connecting: libpq cannot be told to give up, so the window stops waiting for it instead.
        rodada_->abandonada = true;
        if (espera_)
            espera_->quit();
    }
}

void TForm1::fimDaRodada(const std::shared_ptr<Rodada>& rodada)
{
    rodada->terminou = true;
    if (rodada == rodada_ && espera_)
        espera_->quit();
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

    // A role that may not keep the journal is told so before anything changes; the run goes without one only when
    // the technician says so in a question of its own.
    for (bool comDiario = true;; comDiario = false) {
        auto rodada = std::make_shared<Rodada>();
        {
            emExecucao_ = true;
            EntradaBloqueada bloqueio(centralWidget());
            LocalSistema = Edit1->text();
            OpcoesMesclagem opcoes;
            opcoes.tirarCores = cbCor->isChecked();
            opcoes.tirarTamanhos = cbTam->isChecked();
            opcoes.codbar = eCodBar->text();
            opcoes.diario = comDiario;
            DadosExecucao dados;
            dados.programa = QStringLiteral("janela");
            dados.local = LocalSistema;
            dados.usuario = UsuarioBanco();
            dados.opcoes = opcoes;
            rodada->registro = std::make_shared<RegistroExecucao>(dados);
            // Said at once, and the run goes on without its log.
            const QString semRegistro = rodada->registro->problema();
            if (!semRegistro.isEmpty())
                lb->addItem(semRegistro);
            const auto mostraRegistro = [&] {
                const QString problema = rodada->registro->problema();
                if (problema.isEmpty())
                    MostraCaminhoRegistro(lb, rodada->registro->caminho());
                else if (problema != semRegistro)
                    lb->addItem(problema);
                lb->scrollToBottom();
            };
            // The password prompt is a window: it is shown on this thread while the run's thread waits for it.
            const PedeSenha pede = [this, rodada](QString& usuario) {
                std::optional<QString> senha;
                if (rodada->parar)
                    return senha;
                QMetaObject::invokeMethod(
                    this,
                    [&] {
                        if (!rodada->parar)
                            senha = pedeSenha(usuario);
                    },
                    Qt::BlockingQueuedConnection);
                return senha;
            };
            rodada_ = rodada;
            rodada->linha = std::thread([this, rodada, opcoes, local = LocalSistema, pede] {
                std::unique_ptr<dados::ConexaoPg> conexao;
                RegistroExecucao& registro = *rodada->registro;
                QElapsedTimer relogio;
                try {
                    conexao = AbreConexao(local, pede);
                    registro.conectado(conexao->usuario());
                    {
                        std::lock_guard trava(rodada->m);
                        rodada->conectando = false;
                        rodada->conexao = conexao.get();
                        if (rodada->parar)
                            conexao->interrompe();
                    }
                    ObservadorJanela janela(*this);
                    ObservadorRegistrado observador(janela, registro);
                    relogio.start();
                    const ResumoMesclagem resumo = Mescla(*conexao, opcoes, observador);
                    registro.concluida(resumo, relogio.elapsed());
                    rodada->numeros = textos::Resumo(resumo, false, relogio.elapsed()).split(u'\n', Qt::SkipEmptyParts);
                } catch (const MesclagemInterrompida& e) {
                    rodada->interrompida = true;
                    rodada->resumo = e.resumo();
                    registro.interrompida(e.resumo(), relogio.isValid() ? relogio.elapsed() : -1);
                } catch (const mesclagem::ErroSemDiario& e) {
                    rodada->semDiario = e.mensagem();
                    registro.falhou(rodada->semDiario);
                } catch (const std::exception& e) {
                    rodada->falha = diagnostico::Texto(e);
                    registro.falhou(rodada->falha);
                } catch (...) {
                    rodada->falha = QStringLiteral("Erro desconhecido.");
                    registro.falhou(rodada->falha);
                }
                {
                    std::lock_guard trava(rodada->m);
                    rodada->conexao = nullptr;
                    rodada->conectando = false;
                }
                conexao.reset();
                // The last call the run makes on the window, after every update of the observer.
                QMetaObject::invokeMethod(
                    this, [this, rodada] { fimDaRodada(rodada); }, Qt::QueuedConnection);
            });

            QEventLoop espera;
            espera_ = &espera;
            if (!rodada->terminou)
                espera.exec();
            espera_ = nullptr;
            rodada_.reset();
            emExecucao_ = false;

            if (rodada->abandonada && !rodada->terminou) {
                abandonadas_.push_back(std::move(rodada->linha));
                lb->addItem(QStringLiteral("interrompida durante a conexão com o banco; nada foi gravado"));
                // The run's thread still writes the log: only its path, fixed from the start, is read here.
                if (semRegistro.isEmpty())
                    MostraCaminhoRegistro(lb, rodada->registro->caminho());
                return;
            }
            rodada->linha.join();
            if (rodada->interrompida) {
                const ResumoMesclagem& r = rodada->resumo;
                // Stopped before the groups were counted: nothing was written.
                QString linha = r.grupos == 0 ? QStringLiteral("interrompida antes do primeiro grupo; nada foi gravado")
                                              : QStringLiteral("interrompida: %1 de %2 grupos gravados").arg(r.gravados).arg(r.grupos);
                if (r.gravados < r.grupos)
                    linha += QStringLiteral("; parou no grupo %1, que ficou como estava").arg(r.gravados + 1);
                lb->addItem(linha);
                lb->addItem(QStringLiteral("os grupos gravados ficam mesclados; execute de novo para concluir"));
                mostraRegistro();
                return;
            }
            if (!rodada->falha.isNull()) {
                // Two short lines: the list is narrow, and the log has the whole sentence.
                if (const qint64 n = rodada->registro->rodada(); n > 0) {
                    lb->addItem(QStringLiteral("o que a execução %1 gravou antes da falha fica no banco, no diário").arg(n));
                    lb->addItem(QStringLiteral("para desfazer: botão Histórico, execução %1").arg(n));
                }
                mostraRegistro();
                // Still locked: input that came during the run must not reach the window before the box is seen.
                QMessageBox::critical(this, QApplication::applicationName(), rodada->falha);
                return;
            }
            if (!rodada->semDiario.isNull()) {
                mostraRegistro();
                if (comDiario && Mensagem(TituloSemDiario, rodada->semDiario + u'\n' + u'\n' + PerguntaSemDiario, 2, 3) == 1)
                    continue;
                lb->addItem(QStringLiteral("nada foi feito: o diário da mesclagem não pôde ser gravado"));
                return;
            }
            // The run's numbers under its "erro:" lines, as the terminal prints them.
            lb->addItems(rodada->numeros);
            mostraRegistro();
        }
        break;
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
        QMessageBox::critical(this, QApplication::applicationName(), diagnostico::Texto(e));
    }
}

// Modal over this window: a merge started here while an undo runs on the same store would meet it group by group.
void TForm1::btHistoricoClick()
{
    try {
        auto* janela = new JanelaDiario(AbreConexao(Edit1->text(), pedeSenha), this);
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->open();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QApplication::applicationName(), diagnostico::Texto(e));
    }
}
