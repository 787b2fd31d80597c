#include "app/gui/Unit1.h"

#include "app/core/dados/geral.h"
#include "app/core/execucao/Execucao.h"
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
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

using dados::ConfereConfig;
using dados::ConfigLoja;
using dados::LeConfig;
using dados::LocalSistema;
using dados::PedeSenha;
using execucao::RegistroExecucao;
using mesclagem::ContaGenericosSemEspera;
using mesclagem::ContaTrabalhoSemEspera;
using mesclagem::TrabalhoDaRodada;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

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
const QString TituloConexao = QStringLiteral("Conectando ao banco");
const QString PerguntaConexao = QStringLiteral("Parar de tentar a conexão com o servidor? Nada foi feito no banco.");
const QString ParouNaConexao = QStringLiteral("interrompida durante a conexão com o banco; nada foi gravado");
const QString TerminouAntes = QStringLiteral("A mesclagem terminou antes da resposta: nada foi parado. Veja o resumo na lista.");

// The first sentence of an error's text, for the list: the box beside it has the whole text.
QString PrimeiraFrase(const QString& texto)
{
    const QString linha = UmaLinhaLimpa(texto.section(u'\n', 0, 0));
    const qsizetype fim = linha.indexOf(QStringLiteral(". "));
    return fim < 0 ? linha : linha.left(fim + 1);
}

// The server the run connects to, as config.ini names it; empty when it cannot be read now (the run says why).
QString Servidor(const QString& local)
{
    try {
        return LeConfig(local).server;
    } catch (const std::exception&) {
        return {};
    }
}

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
    // Only the store's connection is opened (Simular, Histórico, before the questions): a stop gives it up at any point.
    bool soConexao = false;
    std::unique_ptr<dados::ConexaoPg> aberta; // soConexao: the connection, handed over at the end
    QString falha; // soConexao: why it could not be opened
    // Made before the thread starts, so that the window knows its log's path; run only by the run's thread.
    std::shared_ptr<execucao::Execucao> execucao;
    QString semRegistro; // why the run has no log, said as it started
    // The outcome, handed over with the run's last queued call.
    execucao::Desfecho desfecho;
    std::thread linha;

    const RegistroExecucao& registro() const { return *execucao->registro(); }

    // From the window's thread. True: the run will stop on its own; false: it is still connecting.
    bool para()
    {
        std::lock_guard trava(m);
        parar = true;
        if (conexao)
            conexao->interrompe();
        return !conectando;
    }
    bool aindaConectando()
    {
        std::lock_guard trava(m);
        return conectando;
    }
    // From the run's thread, as the connection opens and as the run lets go of it.
    void conectada(dados::ConexaoPg* c)
    {
        std::lock_guard trava(m);
        conectando = false;
        conexao = c;
        if (c && parar)
            c->interrompe();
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

    criaControles(area, localInstalacao);
    ajustaRotulos();

    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, cbCor);
    setTabOrder(cbCor, cbTam);
    setTabOrder(cbTam, cbParecidos);
    setTabOrder(cbParecidos, cbEquivalentes);
    setTabOrder(cbEquivalentes, lb);
    setTabOrder(lb, eCodBar);
    setTabOrder(eCodBar, btSimular);
    setTabOrder(btSimular, btHistorico);
    Button1->setFocus();

    resize(528, 336);
    move(237, 128);

    // The store is the installation folder's: its config.ini names the server and the database that ask.
    pedeSenha = [this](QString& usuario) {
        ConfigLoja loja;
        try {
            loja = LeConfig(Edit1->text());
        } catch (const std::exception&) {
            // Not reached in practice: a config.ini that cannot be read fails the connection before any password.
        }
        return TfSenha::Pede(usuario, loja.server, loja.database, this);
    };
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(btSimular, &QPushButton::clicked, this, &TForm1::btSimularClick);
    connect(btHistorico, &QPushButton::clicked, this, &TForm1::btHistoricoClick);
}

void TForm1::criaControles(QWidget* area, const QString& localInstalacao)
{
    Label1 = controle<QLabel>(area, "Label1", QRect(29, 11, 175, 13));
    Label1->setText(QStringLiteral("Local de instalação do Brevant Orvex:"));
    Edit1 = controle<QLineEdit>(area, "Edit1", QRect(208, 8, 257, 21));
    Edit1->setText(localInstalacao.isEmpty() ? LocalPadrao() : localInstalacao);
    cbCor = controle<QCheckBox>(area, "cbCor", QRect(8, 40, 97, 17));
    cbCor->setText(QStringLiteral("Tirar as cores"));
    cbTam = controle<QCheckBox>(area, "cbTam", QRect(104, 40, 113, 17));
    cbTam->setText(QStringLiteral("Tirar os tamanhos"));
    // In the free band under the gauge, left of the buttons.
    cbParecidos = controle<QCheckBox>(area, "cbParecidos", QRect(8, 96, 305, 17));
    cbParecidos->setText(QStringLiteral("Só mesclar descrições parecidas"));
    cbEquivalentes = controle<QCheckBox>(area, "cbEquivalentes", QRect(8, 116, 305, 17));
    cbEquivalentes->setText(QStringLiteral("Juntar códigos equivalentes"));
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
    // Named as the command line's --previa: it only reads.
    btSimular->setText(QStringLiteral("Prévia"));
    btHistorico = controle<QPushButton>(area, "btHistorico", QRect(448, 104, 75, 25));
    btHistorico->setText(QStringLiteral("Histórico"));
}

// The design's label widths are those of the Windows font; a text that needs more grows to the left, so that
// it is neither cut nor drawn under the box it names.
void TForm1::ajustaRotulos()
{
    for (QLabel* l : {Label1, Label2}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        const int largura = l->sizeHint().width();
        if (largura > l->width())
            l->setGeometry(l->geometry().right() + 1 - largura, l->y(), largura, l->height());
    }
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
    const std::shared_ptr<Rodada> rodada = rodada_;
    // Nothing has started while the connection is still being made: the question is about that.
    const bool conexao = rodada->soConexao || rodada->aindaConectando();
    const bool parar = conexao ? Mensagem(TituloConexao, PerguntaConexao, 2, 3) == 1 : Mensagem(TituloParada, PerguntaParada, 2, 3) == 1;
    perguntando_ = false;
    // The run may have ended while the question was up: its outcome says so, whatever the answer.
    if (rodada->terminou && !conexao)
        respostaTardia_ = true;
    if (!parar || !rodada_ || rodada_->terminou)
        return;
    if (!rodada_->para() || rodada_->soConexao) {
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
    if (regras::Regras::soBrancos(eCodBar->text())) {
        QMessageBox::warning(this, QApplication::applicationName(), regras::Regras::textoSoBrancos());
        return;
    }
    // Each attempt starts from a clean caption and gauge: what they show is always this attempt's.
    setWindowTitle(QStringLiteral("Form1"));
    Gauge1->setProgress(0);
    Gauge1->setMaxValue(100);
    // What can be told without the questions is told before them: a wrong folder, a store out of reach, nothing to do.
    try {
        ConfereConfig(Edit1->text());
    } catch (const std::exception& e) {
        mostraFalha(textos::diagnostico::Texto(e, textos::diagnostico::NaJanela()));
        return;
    }
    const OpcoesMesclagem opcoes = opcoesDaTela();
    struct Antes {
        int genericos = 0;
        std::optional<TrabalhoDaRodada> trabalho;
    };
    // Read on the connection's thread, handed over once it ends; a store that cannot be read now is the run's to report.
    const auto antes = std::make_shared<Antes>();
    std::unique_ptr<dados::ConexaoPg> aberta = conectaLoja([antes, opcoes](dados::ConexaoPg& c) {
        try {
            antes->genericos = ContaGenericosSemEspera(c, opcoes);
            antes->trabalho = ContaTrabalhoSemEspera(c, opcoes);
        } catch (const dados::ErroInterrompido&) {
            throw;
        } catch (const std::exception&) {
        }
    });
    if (!aberta)
        return;
    if (antes->genericos > 0)
        lb->addItem(textos::AvisoGenericos(antes->genericos, textos::Leitor::Janela));
    if (antes->trabalho && antes->trabalho->nada()) {
        lb->addItems(textos::NadaAMesclar(opcoes.codbar, *antes->trabalho, textos::Leitor::Janela));
        lb->scrollToBottom();
        return;
    }
    for (const QString& pergunta : textos::Confirmacoes)
        if (Mensagem(textos::TituloConfirmacao, pergunta, 2, 3) != 1)
            return;

    // A role that may not keep the journal is told so before anything changes; the run goes without one only when
    // the technician says so in a question of its own.
    Seguimento seguimento = Seguimento::Repete;
    for (bool comDiario = true; seguimento == Seguimento::Repete; comDiario = false)
        seguimento = executa(comDiario, std::move(aberta));
    if (seguimento == Seguimento::Para)
        return;
    Mensagem(textos::TituloFim, textos::TextoFim, 4, 1);
    close();
}

void TForm1::mostraFalha(const QString& texto, const Rodada* rodada)
{
    lb->addItem(QStringLiteral("falhou: ") + PrimeiraFrase(texto));
    // The log's path stays last, where every outcome leaves it.
    if (rodada)
        mostraRegistro(*rodada);
    lb->scrollToBottom();
    // A tab in the server's text would open a wide gap in the box.
    QMessageBox::critical(this, QApplication::applicationName(), QString(texto).replace(u'\t', u' '));
}

void TForm1::mostraConectando(const QString& local)
{
    // Said while libpq waits for a server that may not answer; gone once there is a connection.
    const QString servidor = Servidor(local);
    tiraConectando();
    conectando_ = new QListWidgetItem(servidor.isEmpty() ? QStringLiteral("conectando ao banco…")
                                                         : QStringLiteral("conectando a %1…").arg(UmaLinhaLimpa(servidor)));
    lb->addItem(conectando_);
    lb->scrollToBottom();
}

PedeSenha TForm1::senhaPara(const std::shared_ptr<Rodada>& rodada)
{
    // The password prompt is a window: it is shown on this thread while the other one waits for it.
    return [this, rodada](QString& usuario) {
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
}

void TForm1::aguarda(const std::shared_ptr<Rodada>& rodada)
{
    rodada_ = rodada;
    QEventLoop espera;
    espera_ = &espera;
    if (!rodada->terminou && !rodada->abandonada)
        espera.exec();
    espera_ = nullptr;
    rodada_.reset();
}

std::unique_ptr<dados::ConexaoPg> TForm1::conectaLoja(const std::function<void(dados::ConexaoPg&)>& depois)
{
    const QString local = Edit1->text();
    auto rodada = std::make_shared<Rodada>();
    rodada->soConexao = true;
    {
        emExecucao_ = true;
        QPointer<QWidget> foco = QApplication::focusWidget();
        EntradaBloqueada bloqueio(centralWidget());
        mostraConectando(local);
        rodada->linha = std::thread([this, rodada, local, depois, senha = senhaPara(rodada)] {
            // Outside the try: the window lets go of the connection before it can close.
            std::unique_ptr<dados::ConexaoPg> c;
            try {
                c = execucao::AbreLoja(local, senha);
                rodada->conectada(c.get());
                if (depois)
                    depois(*c);
            } catch (const std::exception& e) {
                rodada->falha = textos::diagnostico::Texto(e, textos::diagnostico::NaJanela());
            }
            rodada->conectada(nullptr);
            if (rodada->falha.isEmpty())
                rodada->aberta = std::move(c);
            QMetaObject::invokeMethod(
                this, [this, rodada] { fimDaRodada(rodada); }, Qt::QueuedConnection);
        });
        aguarda(rodada);
        emExecucao_ = false;
        tiraConectando();
        // The input held took the focus away from where the technician left it.
        if (foco)
            foco->setFocus();
    }
    if (rodada->abandonada) {
        // Still waiting for libpq, or about to end: either way nothing of it is used.
        if (rodada->terminou)
            rodada->linha.join();
        else
            abandonadas_.push_back(std::move(rodada->linha));
        lb->addItem(QStringLiteral("conexão interrompida a pedido; nada foi feito"));
        lb->scrollToBottom();
        return nullptr;
    }
    rodada->linha.join();
    if (!rodada->falha.isEmpty()) {
        mostraFalha(rodada->falha);
        return nullptr;
    }
    return std::move(rodada->aberta);
}

TForm1::Seguimento TForm1::executa(bool comDiario, std::unique_ptr<dados::ConexaoPg> aberta)
{
    emExecucao_ = true;
    respostaTardia_ = false;
    EntradaBloqueada bloqueio(centralWidget());
    LocalSistema = Edit1->text();
    const std::shared_ptr<Rodada> rodada = inicia(comDiario, std::move(aberta));
    aguarda(rodada);
    emExecucao_ = false;
    // Still locked: input that came during the run must not reach the window before its outcome is seen.
    return mostraDesfecho(*rodada, comDiario);
}

std::shared_ptr<TForm1::Rodada> TForm1::inicia(bool comDiario, std::unique_ptr<dados::ConexaoPg> aberta)
{
    auto rodada = std::make_shared<Rodada>();
    execucao::Pedido pedido;
    pedido.programa = QStringLiteral("janela");
    pedido.leitor = textos::Leitor::Janela;
    pedido.local = LocalSistema;
    pedido.opcoes = opcoesDaTela();
    pedido.opcoes.diario = comDiario;
    rodada->execucao = std::make_shared<execucao::Execucao>(pedido);
    // Said at once, and the run goes on without its log.
    rodada->semRegistro = rodada->registro().problema();
    if (!rodada->semRegistro.isEmpty())
        lb->addItem(rodada->semRegistro);

    execucao::Frente frente;
    frente.pedeSenha = senhaPara(rodada);
    // The connection opened before the questions is the run's; without one the run connects as the window did.
    if (aberta)
        rodada->execucao->usaConexao(std::move(aberta));
    else
        mostraConectando(LocalSistema);
    frente.conexao = [this, rodada](dados::ConexaoPg* c) {
        rodada->conectada(c);
        if (c)
            QMetaObject::invokeMethod(
                this,
                [this, rodada] {
                    // A run given up while connecting may connect long after: the line is another run's by then.
                    if (rodada == rodada_)
                        tiraConectando();
                },
                Qt::QueuedConnection);
    };
    rodada->linha = std::thread([this, rodada, frente]() mutable {
        ObservadorJanela janela(*this);
        frente.observador = &janela;
        rodada->desfecho = rodada->execucao->roda(frente);
        // The last call the run makes on the window, after every update of the observer.
        QMetaObject::invokeMethod(
            this, [this, rodada] { fimDaRodada(rodada); }, Qt::QueuedConnection);
    });
    return rodada;
}

void TForm1::mostraRegistro(const Rodada& rodada)
{
    const QString problema = rodada.registro().problema();
    if (problema.isEmpty())
        MostraCaminhoRegistro(lb, rodada.registro().caminho());
    else if (problema != rodada.semRegistro)
        lb->addItem(problema);
    lb->scrollToBottom();
}

void TForm1::tiraConectando() { delete std::exchange(conectando_, nullptr); }

TForm1::Seguimento TForm1::mostraDesfecho(Rodada& rodada, bool comDiario)
{
    tiraConectando();
    if (rodada.abandonada && !rodada.terminou) {
        abandonadas_.push_back(std::move(rodada.linha));
        lb->addItem(ParouNaConexao);
        // The run's thread still writes the log: only its path, fixed from the start, is read here.
        if (rodada.semRegistro.isEmpty())
            MostraCaminhoRegistro(lb, rodada.registro().caminho());
        return Seguimento::Para;
    }
    rodada.linha.join();
    const execucao::Desfecho& desfecho = rodada.desfecho;
    switch (desfecho.fim) {
    case execucao::Fim::Interrompida:
        mostraInterrupcao(desfecho.resumo, desfecho.ms);
        mostraRegistro(rodada);
        return Seguimento::Para;
    case execucao::Fim::Falhou:
        // Two short lines: the list is narrow, and the log has the whole sentence.
        if (const qint64 n = rodada.registro().rodada(); n > 0) {
            lb->addItem(QStringLiteral("o que a execução %1 gravou antes da falha fica no banco, no diário").arg(n));
            lb->addItem(QStringLiteral("para desfazer: botão Histórico, execução %1").arg(n));
        }
        mostraFalha(desfecho.falha, &rodada);
        return Seguimento::Para;
    case execucao::Fim::SemDiario:
        mostraRegistro(rodada);
        if (comDiario && Mensagem(TituloSemDiario, desfecho.falha + u'\n' + u'\n' + PerguntaSemDiario, 2, 3) == 1)
            return Seguimento::Repete;
        lb->addItem(QStringLiteral("nada foi feito: o diário da mesclagem não pôde ser gravado"));
        return Seguimento::Para;
    case execucao::Fim::Concluida:
        // The run's numbers under its "erro:" lines, as the terminal prints them.
        lb->addItems(textos::Resumo(desfecho.resumo, false, desfecho.ms, textos::Leitor::Janela).split(u'\n', Qt::SkipEmptyParts));
        mostraRegistro(rodada);
        // "Parar a mesclagem?" answered once there was nothing left to stop.
        if (std::exchange(respostaTardia_, false))
            Mensagem(TituloParada, TerminouAntes, 4, 1);
        return Seguimento::Fim;
    }
    return Seguimento::Para;
}

void TForm1::mostraInterrupcao(const ResumoMesclagem& r, qint64 ms)
{
    // The summary's figures in one sentence; whole in its tooltip, as the list is narrow.
    auto* linha = new QListWidgetItem(textos::LinhaParada(r), lb);
    linha->setToolTip(linha->text());
    lb->addItem(QStringLiteral("o que foi gravado fica mesclado; execute de novo para concluir"));
    // What was kept, as a finished run shows it: its numbers and its journal.
    if (r.grupos > 0)
        lb->addItems(textos::ResumoGravado(r, ms, textos::Leitor::Janela).split(u'\n', Qt::SkipEmptyParts));
    else if (r.rodada > 0)
        lb->addItem(QStringLiteral("  Diário: execução %1 (nada a desfazer)").arg(r.rodada));
}

// The run's options as the window's boxes have them.
OpcoesMesclagem TForm1::opcoesDaTela() const
{
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = cbCor->isChecked();
    opcoes.tirarTamanhos = cbTam->isChecked();
    opcoes.soParecidos = cbParecidos->isChecked();
    opcoes.codigosEquivalentes = cbEquivalentes->isChecked();
    opcoes.codbar = eCodBar->text();
    return opcoes;
}

// The preview only reads: no confirmations, and the window stays usable while it computes.
void TForm1::btSimularClick()
{
    if (emExecucao_)
        return;
    const OpcoesMesclagem opcoes = opcoesDaTela();
    std::unique_ptr<dados::ConexaoPg> conexao = conectaLoja();
    if (!conexao)
        return;
    auto* janela = new JanelaPrevia(std::move(conexao), opcoes, this);
    janela->setAttribute(Qt::WA_DeleteOnClose);
    janela->show();
}

// Modal over this window: a merge started here while an undo runs on the same store would meet it group by group.
void TForm1::btHistoricoClick()
{
    if (emExecucao_)
        return;
    // The runs are read where the connection is opened, off the window's thread: a journal the server is slow to give
    // (a lock, a large one) holds the window no more than the connection does.
    auto lidas = std::make_shared<QList<diario::RodadaDiario>>();
    std::unique_ptr<dados::ConexaoPg> conexao = conectaLoja([lidas](dados::ConexaoPg& c) { *lidas = diario::ListaRodadas(c); });
    if (!conexao)
        return;
    try {
        auto* janela = new JanelaDiario(std::move(conexao), std::move(*lidas), this);
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->open();
    } catch (const std::exception& e) {
        mostraFalha(textos::diagnostico::Texto(e, textos::diagnostico::NaJanela()));
    }
}
