#include "app/gui/JanelaDiario.h"

#include "app/core/execucao/Execucao.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosDiario.h"
#include "app/gui/GruposDiario.h"
#include "app/gui/Posicao.h"
#include "common/Men.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using diario::GrupoDiario;
using diario::RodadaDiario;

// A read-only table over the list of runs the window keeps: each cell is made when shown.
class ModeloDiario : public QAbstractTableModel {
public:
    using Texto = std::function<QString(int linha, int coluna)>;
    ModeloDiario(const QStringList& cabecalho, const QList<int>& numeros, QObject* pai)
        : QAbstractTableModel(pai), cabecalho_(cabecalho), numeros_(numeros)
    {}
    void define(int linhas, Texto texto, std::function<QString(int linha)> dica = {})
    {
        beginResetModel();
        linhas_ = linhas;
        texto_ = std::move(texto);
        dica_ = std::move(dica);
        endResetModel();
    }
    int rowCount(const QModelIndex& pai = {}) const override { return pai.isValid() ? 0 : linhas_; }
    int columnCount(const QModelIndex& pai = {}) const override { return pai.isValid() ? 0 : int(cabecalho_.size()); }
    QVariant data(const QModelIndex& indice, int papel) const override
    {
        if (!indice.isValid() || indice.row() >= linhas_)
            return {};
        if (papel == Qt::DisplayRole)
            return texto_(indice.row(), indice.column());
        if (papel == Qt::TextAlignmentRole && numeros_.contains(indice.column()))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (papel == Qt::ToolTipRole && dica_)
            return dica_(indice.row());
        return {};
    }
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override
    {
        if (orientacao == Qt::Horizontal && papel == Qt::DisplayRole && secao < cabecalho_.size())
            return cabecalho_[secao];
        return QAbstractTableModel::headerData(secao, orientacao, papel);
    }

private:
    QStringList cabecalho_;
    QList<int> numeros_;
    int linhas_ = 0;
    Texto texto_;
    std::function<QString(int)> dica_;
};

namespace {

constexpr int Mesclados = textos::RodadaMesclados, Desfeitos = textos::RodadaDesfeitos, RodadaId = textos::RodadaNumero;

QTableView* NovaTabela(QWidget* pai, const char* nome, QAbstractItemModel* modelo)
{
    auto* t = new QTableView(pai);
    t->setObjectName(QLatin1String(nome));
    t->setModel(modelo);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setWordWrap(false);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setStretchLastSection(true);
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A selected row would make every header bold in one table and none in the other.
    t->horizontalHeader()->setHighlightSections(false);
    return t;
}

int LinhaSelecionada(const QTableView* tabela)
{
    const QModelIndexList linhas = tabela->selectionModel()->selectedRows();
    return linhas.isEmpty() ? -1 : linhas.first().row();
}

} // namespace

JanelaDiario::JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QWidget* pai) : JanelaDiario(std::move(conexao), std::nullopt, pai) {}

JanelaDiario::JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QList<RodadaDiario> lidas, QWidget* pai)
    : JanelaDiario(std::move(conexao), std::optional(std::move(lidas)), pai)
{}

JanelaDiario::JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, std::optional<QList<RodadaDiario>> lidas, QWidget* pai)
    : QDialog(pai), conexao_(std::move(conexao)), leitura_(std::make_shared<std::atomic<quint64>>(0))
{
    setObjectName(QStringLiteral("JanelaDiario"));
    setWindowTitle(QStringLiteral("Histórico das mesclagens deste banco"));
    setSizeGripEnabled(true);

    aviso = new QLabel(this);
    aviso->setObjectName(QStringLiteral("aviso"));
    aviso->setWordWrap(true);
    modeloRodadas_ = new ModeloDiario(textos::ColunasRodadas(), {RodadaId, Mesclados, Desfeitos}, this);
    rodadas = NovaTabela(this, "rodadas", modeloRodadas_);

    criaGrupos();
    situacao = new QLabel(this);
    situacao->setObjectName(QStringLiteral("situacao"));
    situacao->setWordWrap(true);
    // Room for two lines from the start: a longer text must not push the tables up.
    situacao->setMinimumHeight(situacao->fontMetrics().lineSpacing() * 2 + 4);
    progresso = new QProgressBar(this);
    progresso->setObjectName(QStringLiteral("progresso"));
    progresso->hide();
    resultado = new QPlainTextEdit(this);
    resultado->setObjectName(QStringLiteral("resultado"));
    resultado->setReadOnly(true);
    resultado->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Always there, so that the tables keep their place when an undo's summary comes.
    resultado->setPlaceholderText(QStringLiteral("O resumo de um desfazimento feito nesta janela aparece aqui."));

    criaBotoes();
    montaLayout();
    resize(1040, 620);

    connect(rodadas->selectionModel(), &QItemSelectionModel::selectionChanged, this, &JanelaDiario::mostraGrupos);
    connect(grupos->selectionModel(), &QItemSelectionModel::selectionChanged, this, &JanelaDiario::habilita);
    connect(filtro, &QLineEdit::textChanged, esperaFiltro_, qOverload<>(&QTimer::start));
    connect(esperaFiltro_, &QTimer::timeout, this, &JanelaDiario::mostraGrupos);
    connect(desfazerExecucao, &QPushButton::clicked, this, &JanelaDiario::desfazerExecucaoClick);
    connect(desfazerGrupo, &QPushButton::clicked, this, &JanelaDiario::desfazerGrupoClick);
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);

    // The runs are read before the window opens, so that a journal that cannot be read is said instead of it; from then
    // on the connection is the worker's.
    carregaRodadas(std::move(lidas));
    habilita();
}

void JanelaDiario::criaGrupos()
{
    rotuloGrupos_ = new QLabel(this);
    rotuloGrupos_->setObjectName(QStringLiteral("rotuloGrupos"));
    rotuloGrupos_->setWordWrap(true);
    filtro = new QLineEdit(this);
    filtro->setObjectName(QStringLiteral("filtro"));
    filtro->setPlaceholderText(QStringLiteral("parte do código de barras"));
    filtro->setClearButtonEnabled(true);
    modeloGrupos_ = new ModeloGrupos(this);
    modeloGrupos_->pedeMais = [this](qint64 depoisDe) { pedeGrupos(depoisDe, GruposPorPagina); };
    grupos = NovaTabela(this, "grupos", modeloGrupos_);
    // Columns fit the rows in sight: measuring a page's every cell would hold the window for a moment at each page.
    grupos->verticalHeader()->setResizeContentsPrecision(0);
    // Typing is not read on every key: the server looks once the text rests.
    esperaFiltro_ = new QTimer(this);
    esperaFiltro_->setSingleShot(true);
    esperaFiltro_->setInterval(300);
}

void JanelaDiario::criaBotoes()
{
    desfazerExecucao = new QPushButton(QStringLiteral("Desfazer &execução"), this);
    desfazerExecucao->setObjectName(QStringLiteral("desfazerExecucao"));
    desfazerGrupo = new QPushButton(QStringLiteral("Desfazer &grupo"), this);
    desfazerGrupo->setObjectName(QStringLiteral("desfazerGrupo"));
    fechar = new QPushButton(QStringLiteral("Fe&char"), this);
    fechar->setObjectName(QStringLiteral("fechar"));
    // Enter in a table must not undo anything.
    for (QPushButton* b : {desfazerExecucao, desfazerGrupo, fechar})
        b->setAutoDefault(false);
}

void JanelaDiario::montaLayout()
{
    auto* rotuloFiltro = new QLabel(QStringLiteral("&Código de barras contém:"), this);
    rotuloFiltro->setBuddy(filtro);
    auto* linhaFiltro = new QHBoxLayout;
    linhaFiltro->addWidget(rotuloFiltro);
    linhaFiltro->addWidget(filtro, 1);
    auto* parteGrupos = new QWidget(this);
    auto* colunaGrupos = new QVBoxLayout(parteGrupos);
    colunaGrupos->setContentsMargins(0, 0, 0, 0);
    colunaGrupos->addWidget(rotuloGrupos_);
    colunaGrupos->addLayout(linhaFiltro);
    colunaGrupos->addWidget(grupos, 1);
    auto* divisao = new QSplitter(Qt::Vertical, this);
    divisao_ = divisao;
    divisao->setChildrenCollapsible(false);
    divisao->addWidget(rodadas);
    divisao->addWidget(parteGrupos);
    divisao->addWidget(resultado);
    divisao->setStretchFactor(0, 1);
    divisao->setStretchFactor(1, 3);
    divisao->setStretchFactor(2, 1);

    auto* linhaSituacao = new QHBoxLayout;
    linhaSituacao->addWidget(situacao, 1);
    linhaSituacao->addWidget(progresso);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(desfazerExecucao);
    botoes->addWidget(desfazerGrupo);
    botoes->addStretch(1);
    botoes->addWidget(fechar);
    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(aviso);
    tudo->addWidget(divisao, 1);
    tudo->addLayout(linhaSituacao);
    tudo->addLayout(botoes);
}

// Destroyed from code during an undo (its owner went away), the queue stops it: the group in hand is rolled back on
// the server.
JanelaDiario::~JanelaDiario() { fila_.reset(); }

bool JanelaDiario::carregando() const { return fila_ && fila_->ocupada(); }

void JanelaDiario::showEvent(QShowEvent* evento)
{
    if (!posicionada_) {
        posicionada_ = true;
        PosicionaSobreODono(this);
    }
    QDialog::showEvent(evento);
}

// Escape, the close box and Fechar all come here. An undo owns the connection until it ends or is stopped between
// two chunks, each done whole or not at all.
void JanelaDiario::reject()
{
    if (!desfazendo())
        QDialog::reject();
    else
        perguntaParada();
}

void JanelaDiario::perguntaParada()
{
    if (!parar_ || *parar_ || perguntando_)
        return;
    perguntando_ = true;
    const std::shared_ptr<std::atomic<bool>> parar = parar_;
    const bool sim = Mensagem(QStringLiteral("Desfazimento em andamento"),
                              QStringLiteral("Parar o desfazimento? Os grupos já desfeitos ficam desfeitos; o bloco em andamento "
                                             "termina antes, inteiro."),
                              2, 3)
        == 1;
    perguntando_ = false;
    // The undo ended while the question was up: nothing is left to stop, and the answer must not look taken.
    if (parar != parar_) {
        if (sim)
            Mensagem(QStringLiteral("Desfazimento em andamento"),
                     QStringLiteral("O desfazimento terminou antes da resposta: nada foi parado. Veja o resumo na janela."), 4, 1);
        return;
    }
    if (!sim)
        return;
    *parar = true;
    situacao->setText(QStringLiteral("Parando: o bloco em andamento termina inteiro e o desfazimento para..."));
}

void JanelaDiario::mostraResultado(const QString& texto)
{
    QString limpo = texto;
    while (limpo.endsWith(u'\n'))
        limpo.chop(1);
    resultado->setPlainText(limpo);
    // Every line in sight, the horizontal bar of a long line below them, taken from the groups' part of the window.
    const QFontMetrics medida(resultado->font());
    int largura = 0;
    const QStringList linhas = limpo.split(u'\n');
    for (const QString& l : linhas)
        largura = std::max(largura, medida.horizontalAdvance(l));
    const int margens = 2 * resultado->frameWidth() + 2 * int(resultado->document()->documentMargin()) + 4;
    int altura = int(linhas.size()) * medida.lineSpacing() + margens;
    if (largura + margens > resultado->viewport()->width())
        altura += resultado->horizontalScrollBar()->sizeHint().height();
    QList<int> tamanhos = divisao_->sizes();
    if (tamanhos.size() != 3 || tamanhos[2] >= altura)
        return;
    // The groups keep a few rows at least.
    const int minimoGrupos = grupos->verticalHeader()->defaultSectionSize() * 4 + 60;
    const int falta = std::min(altura - tamanhos[2], std::max(0, tamanhos[1] - minimoGrupos));
    tamanhos[1] -= falta;
    tamanhos[2] += falta;
    divisao_->setSizes(tamanhos);
}

void JanelaDiario::carregaRodadas(std::optional<QList<RodadaDiario>> lidas)
{
    if (!lidas)
        lidas = diario::ListaRodadas(*conexao_);
    fila_ = std::make_unique<FilaDiario>(*conexao_);
    mostraRodadas(*lidas);
}

namespace {

QString TextoDaRodada(const RodadaDiario& r, int coluna) { return textos::CampoRodada(r, coluna); }

} // namespace

void JanelaDiario::mostraRodadas(const QList<RodadaDiario>& lidas)
{
    const qint64 selecionada = rodadaAtual() ? rodadaAtual()->id : 0;
    rodadas_ = lidas;
    // The reset clears the selection without a signal: the groups are read once, for the run selected below.
    modeloRodadas_->define(
        int(rodadas_.size()), [this](int linha, int coluna) { return TextoDaRodada(rodadas_[linha], coluna); },
        [this](int linha) {
            const RodadaDiario& r = rodadas_[linha];
            return QStringLiteral("Usuário do banco: %1\nUsuário do sistema: %2\nVersão do programa: %3%4%5")
                .arg(r.usuarioBanco, r.usuarioSistema, r.versao,
                     r.verificacaoEm.isEmpty() ? QString() : QStringLiteral("\nÚltima verificação: ") + r.verificacaoEm,
                     r.mensagem.isEmpty() ? QString() : QStringLiteral("\nMensagem: ") + r.mensagem);
        });
    // The check's text is the last column: it is shown whole, with a scroll bar when the runs' cells take the width.
    rodadas->horizontalHeader()->setStretchLastSection(false);
    rodadas->resizeColumnsToContents();
    aviso->setText(rodadas_.isEmpty()
                       ? QStringLiteral("Nenhuma execução registrada neste banco. As mesclagens feitas por esta ferramenta (na janela ou "
                                        "na linha de comando) aparecem aqui e podem ser desfeitas.")
                       : QStringLiteral("Mesclagens gravadas no diário deste banco, da mais recente para a mais antiga. "
                                        "Selecione uma para ver os grupos mesclados nela."));
    int linha = 0;
    for (int i = 0; i < rodadas_.size(); ++i)
        if (rodadas_[i].id == selecionada)
            linha = i;
    if (rodadas_.isEmpty())
        mostraGrupos();
    else
        rodadas->selectRow(linha);
}

void JanelaDiario::mostraGrupos()
{
    esperaFiltro_->stop();
    // The same run and filter read again (after an undo) keep as many groups as were read, and the one selected.
    const bool mesma = rodadaAtual() && rodadaAtual()->id == modeloGrupos_->rodada() && filtro->text() == filtroDosGrupos_;
    ordemSelecionada_ = mesma && grupoAtual() ? grupoAtual()->ordem : 0;
    recarregaGrupos(mesma ? std::max(GruposPorPagina, int(modeloGrupos_->grupos().size())) : GruposPorPagina);
}

void JanelaDiario::recarregaGrupos(int limite)
{
    leitura_->fetch_add(1);
    const RodadaDiario* r = rodadaAtual();
    filtroDosGrupos_ = filtro->text();
    encontrados_ = -1;
    modeloGrupos_->reinicia(r ? r->id : 0);
    if (r) {
        pedeGrupos(0, limite);
        if (!filtroDosGrupos_.isEmpty())
            contaGrupos();
    }
    mostraContagem();
    habilita();
}

void JanelaDiario::pedeGrupos(qint64 depoisDe, int limite)
{
    modeloGrupos_->pedindo(true);
    const quint64 leitura = *leitura_;
    const qint64 rodada = modeloGrupos_->rodada();
    fila_->pede(
        [this, vigente = leitura_, leitura, rodada, filtro = filtroDosGrupos_, depoisDe,
         limite](dados::ConexaoPg& c) -> FilaDiario::Resposta {
            // Superseded while it waited its turn: not read at all.
            if (*vigente != leitura)
                return {};
            const QList<GrupoDiario> pagina = diario::PaginaDeGrupos(c, rodada, filtro, depoisDe, limite);
            return [this, leitura, pagina, fim = pagina.size() < limite] {
                if (*leitura_ == leitura)
                    recebeGrupos(pagina, fim);
            };
        },
        falhaNaLeitura(leitura));
    mostraContagem();
}

void JanelaDiario::recebeGrupos(const QList<GrupoDiario>& pagina, bool fim)
{
    const int antes = int(modeloGrupos_->grupos().size());
    modeloGrupos_->acrescenta(pagina, fim);
    if (antes == 0)
        grupos->resizeColumnsToContents();
    for (int i = 0; ordemSelecionada_ != 0 && i < pagina.size(); ++i)
        if (pagina[i].ordem == ordemSelecionada_) {
            grupos->selectRow(antes + i);
            ordemSelecionada_ = 0;
        }
    mostraContagem();
    habilita();
}

void JanelaDiario::contaGrupos()
{
    const quint64 leitura = *leitura_;
    fila_->pede(
        [this, vigente = leitura_, leitura, rodada = modeloGrupos_->rodada(),
         filtro = filtroDosGrupos_](dados::ConexaoPg& c) -> FilaDiario::Resposta {
            if (*vigente != leitura)
                return {};
            const qint64 n = diario::ContaGrupos(c, rodada, filtro);
            return [this, leitura, n] {
                if (*leitura_ != leitura)
                    return;
                encontrados_ = n;
                mostraContagem();
            };
        },
        falhaNaLeitura(leitura));
}

// The label over the groups: whose they are, and how many of how many the list holds.
void JanelaDiario::mostraContagem()
{
    const RodadaDiario* r = rodadaAtual();
    if (!r) {
        rotuloGrupos_->clear();
        return;
    }
    const QString texto
        = textos::GruposMostrados(*r, modeloGrupos_->grupos().size(), encontrados_, filtroDosGrupos_, modeloGrupos_->completo());
    rotuloGrupos_->setText(texto);
}

std::function<void(const QString&)> JanelaDiario::falhaNaLeitura(quint64 leitura)
{
    return [this, leitura](const QString& texto) {
        if (*leitura_ != leitura)
            return;
        leitura_->fetch_add(1);
        modeloGrupos_->reinicia(0);
        mostraContagem();
        habilita();
        QMessageBox::critical(this, QApplication::applicationName(), texto);
    };
}

const RodadaDiario* JanelaDiario::rodadaAtual() const
{
    const int linha = LinhaSelecionada(rodadas);
    return linha >= 0 && linha < rodadas_.size() ? &rodadas_[linha] : nullptr;
}

const GrupoDiario* JanelaDiario::grupoAtual() const
{
    const int linha = LinhaSelecionada(grupos);
    return linha >= 0 && linha < modeloGrupos_->grupos().size() ? &modeloGrupos_->grupos()[linha] : nullptr;
}

void JanelaDiario::habilita()
{
    const bool livre = !desfazendo();
    rodadas->setEnabled(livre);
    grupos->setEnabled(livre);
    filtro->setEnabled(livre);
    fechar->setEnabled(livre);
    const RodadaDiario* r = rodadaAtual();
    // A run that merged nothing may still have changed single products (their filter, colour or size): it can be
    // undone as long as anything it journalled is not.
    desfazerExecucao->setEnabled(livre && r && r->gruposDesfeitos < r->grupos);
    const GrupoDiario* g = grupoAtual();
    // An empty barcode would ask Desfaz for the whole run.
    desfazerGrupo->setEnabled(livre && g && !g->desfeito && !g->codbar.isEmpty());
}

bool JanelaDiario::confirma(const QString& alvo) const
{
    QStringList perguntas = textos::ConfirmacoesDesfazer;
    // Mensagem breaks the line at each '|': a blank line between what goes back and the usual warning.
    perguntas.first() = alvo + QStringLiteral("||") + perguntas.first();
    for (const QString& pergunta : perguntas)
        if (Mensagem(textos::TituloDesfazer, pergunta, 2, 3) != 1)
            return false;
    return true;
}

void JanelaDiario::desfazerExecucaoClick()
{
    const RodadaDiario* r = rodadaAtual();
    if (!r || desfazendo())
        return;
    const qint64 rodada = r->id;
    if (!confirma(textos::PerguntaDesfazerRodada(*r)))
        return;
    desfaz(rodada, {});
}

// Desfaz takes a barcode: every group of it in the run not undone yet goes back, whatever its colour and size, loaded
// in the list or not. They are read from the journal before the question.
void JanelaDiario::desfazerGrupoClick()
{
    const GrupoDiario* g = grupoAtual();
    if (!g || desfazendo() || g->codbar.isEmpty())
        return;
    desfazendo_ = true;
    habilita();
    const qint64 rodada = modeloGrupos_->rodada();
    fila_->pede(
        [this, rodada, escolhido = *g](dados::ConexaoPg& c) -> FilaDiario::Resposta {
            const QList<GrupoDiario> doCodbar = diario::GruposDoCodbar(c, rodada, escolhido.codbar);
            return [this, rodada, escolhido, doCodbar] {
                // Undone meanwhile (by another window or the command line): nothing is asked.
                if (doCodbar.isEmpty() || !confirma(textos::PerguntaDesfazerCodbar(rodada, escolhido, doCodbar))) {
                    desfazendo_ = false;
                    habilita();
                    return;
                }
                desfaz(rodada, escolhido.codbar);
            };
        },
        [this](const QString& texto) {
            desfazendo_ = false;
            habilita();
            QMessageBox::critical(this, QApplication::applicationName(), texto);
        });
}

void JanelaDiario::desfaz(qint64 rodada, const QString& codbar)
{
    desfazendo_ = true;
    situacao->setText(codbar.isEmpty()
                          ? QStringLiteral("Desfazendo a execução %1...").arg(rodada)
                          : QStringLiteral("Desfazendo o código de barras \"%1\" da execução %2...").arg(codbar, QString::number(rodada)));
    progresso->setRange(0, 0);
    progresso->show();
    parar_ = std::make_shared<std::atomic<bool>>(false);
    habilita();
    // The runs are read again on the worker as soon as the undo ends, with the same connection.
    fila_->pede(
        [this, rodada, codbar, parar = parar_](dados::ConexaoPg& c) -> FilaDiario::Resposta {
            execucao::Pedido pedido;
            pedido.trabalho = execucao::Trabalho::Desfazer;
            pedido.leitor = textos::Leitor::Janela;
            pedido.rodada = rodada;
            pedido.opcoes.codbar = codbar;
            execucao::Frente frente;
            frente.andamentoDesfazer = [this](int feitos, int total) {
                QMetaObject::invokeMethod(
                    this, [this, feitos, total] { andamento(feitos, total); }, Qt::QueuedConnection);
            };
            frente.pararDesfazer = [parar] { return parar->load(); };
            execucao::Execucao execucao(pedido);
            const execucao::Desfecho desfecho = execucao.roda(c, frente);
            Desfazimento feito;
            feito.resultado = desfecho.desfeito;
            if (desfecho.fim != execucao::Fim::Concluida && !desfecho.desfeito.interrompido)
                feito.falha = desfecho.falha;
            try {
                feito.rodadas = diario::ListaRodadas(c);
            } catch (const std::exception& e) {
                feito.falhaRodadas = textos::diagnostico::Texto(e, textos::diagnostico::NaJanela());
            }
            return [this, feito] { termina(feito); };
        },
        [this](const QString& texto) {
            Desfazimento feito;
            feito.falha = texto;
            feito.falhaRodadas = texto;
            termina(feito);
        });
}

void JanelaDiario::andamento(int feitos, int total)
{
    if (!desfazendo())
        return;
    progresso->setRange(0, total);
    progresso->setValue(feitos);
    // A stop asked for is said until the undo has stopped.
    if (!parar_ || !*parar_)
        situacao->setText(textos::AndamentoDesfazer(feitos, total) + QStringLiteral(" Esc para parar entre dois blocos."));
}

void JanelaDiario::termina(const Desfazimento& feito)
{
    desfazendo_ = false;
    parar_.reset();
    progresso->hide();
    const bool falhou = !feito.falha.isNull();
    if (falhou) {
        situacao->setText(QStringLiteral("O desfazimento parou por um erro. Os grupos já desfeitos ficam desfeitos; o grupo em "
                                         "andamento ficou como estava. Confira a tabela e desfaça de novo para concluir."));
    } else {
        mostraResultado(textos::TextoDesfazer(feito.resultado, false, textos::Leitor::Janela));
        situacao->setText(textos::SituacaoDesfazer(feito.resultado));
    }
    if (feito.falhaRodadas.isNull())
        mostraRodadas(feito.rodadas);
    // After a failed undo the same cause (a lost connection) is usually behind: it is said once.
    else if (!falhou)
        QMessageBox::critical(this, QApplication::applicationName(), feito.falhaRodadas);
    habilita();
    if (falhou)
        QMessageBox::critical(this, QApplication::applicationName(), feito.falha);
}
