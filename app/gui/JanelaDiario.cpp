#include "app/gui/JanelaDiario.h"

#include "app/core/execucao/Execucao.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosDiario.h"
#include "app/gui/Posicao.h"
#include "common/Men.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <functional>

using mesclagem::GrupoDiario;
using mesclagem::RodadaDiario;

// A read-only table over a list the window keeps: each cell is made when shown, so the million groups of a large run
// cost no copy.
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

enum ColunaRodada { RodadaId, Inicio, Fim, Usuario, Maquina, Opcoes, Desfecho, Mesclados, Desfeitos, Estado, Verificacao };
enum ColunaGrupo { Codbar, Cor, Tamanho, Ficou, Descricao, Apagados, Desfeito };

const QStringList CabecalhoRodadas = {
    QStringLiteral("Nº"),        QStringLiteral("Início"), QStringLiteral("Fim"),         QStringLiteral("Usuário"),
    QStringLiteral("Máquina"),   QStringLiteral("Opções"), QStringLiteral("Desfecho"),    QStringLiteral("Grupos mesclados"),
    QStringLiteral("Desfeitos"), QStringLiteral("Estado"), QStringLiteral("Verificação"),
};
const QStringList CabecalhoGrupos = {
    QStringLiteral("Código de barras"), QStringLiteral("Cor"),
    QStringLiteral("Tamanho"),          QStringLiteral("Ficou"),
    QStringLiteral("Descrição"),        QStringLiteral("Apagados (voltam ao desfazer)"),
    QStringLiteral("Desfeito"),
};

// "1 grupo", "2 grupos": the questions and the result are read as sentences.
QString Quantos(qint64 n, const QString& um, const QString& varios) { return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? um : varios); }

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

QString Codigos(const QString& lista) { return QString(lista).replace(u',', QStringLiteral(", ")); }

QString CorETamanho(const GrupoDiario& g)
{
    QStringList partes;
    if (!g.cor.isEmpty())
        partes << QStringLiteral("cor %1").arg(g.cor);
    if (!g.tamanho.isEmpty())
        partes << QStringLiteral("tamanho %1").arg(g.tamanho);
    return partes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(partes.join(QStringLiteral(", ")));
}

} // namespace

JanelaDiario::JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QWidget* pai) : QDialog(pai), conexao_(std::move(conexao))
{
    setObjectName(QStringLiteral("JanelaDiario"));
    setWindowTitle(QStringLiteral("Histórico das mesclagens deste banco"));
    setSizeGripEnabled(true);

    aviso = new QLabel(this);
    aviso->setObjectName(QStringLiteral("aviso"));
    aviso->setWordWrap(true);
    modeloRodadas_ = new ModeloDiario(CabecalhoRodadas, {RodadaId, Mesclados, Desfeitos}, this);
    rodadas = NovaTabela(this, "rodadas", modeloRodadas_);

    rotuloGrupos_ = new QLabel(this);
    rotuloGrupos_->setObjectName(QStringLiteral("rotuloGrupos"));
    rotuloGrupos_->setWordWrap(true);
    modeloGrupos_ = new ModeloDiario(CabecalhoGrupos, {Ficou}, this);
    grupos = NovaTabela(this, "grupos", modeloGrupos_);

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
    connect(desfazerExecucao, &QPushButton::clicked, this, &JanelaDiario::desfazerExecucaoClick);
    connect(desfazerGrupo, &QPushButton::clicked, this, &JanelaDiario::desfazerGrupoClick);
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);

    carregaRodadas();
    habilita();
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
    auto* parteGrupos = new QWidget(this);
    auto* colunaGrupos = new QVBoxLayout(parteGrupos);
    colunaGrupos->setContentsMargins(0, 0, 0, 0);
    colunaGrupos->addWidget(rotuloGrupos_);
    colunaGrupos->addWidget(grupos, 1);
    auto* divisao = new QSplitter(Qt::Vertical, this);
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

JanelaDiario::~JanelaDiario()
{
    // Only when the window is destroyed from code during an undo: the group in hand is rolled back on the server.
    if (trabalho_) {
        conexao_->interrompe();
        trabalho_->wait();
        delete trabalho_;
    }
}

// Escape, the close box and Fechar all come here. An undo owns the connection until it ends; it is short, and each
// group is done whole or not at all.
void JanelaDiario::showEvent(QShowEvent* evento)
{
    if (!posicionada_) {
        posicionada_ = true;
        PosicionaSobreODono(this);
    }
    QDialog::showEvent(evento);
}

void JanelaDiario::reject()
{
    if (!desfazendo())
        QDialog::reject();
}

void JanelaDiario::carregaRodadas()
{
    const qint64 selecionada = rodadaAtual() ? rodadaAtual()->id : 0;
    rodadas_ = mesclagem::ListaRodadas(*conexao_);
    // The reset clears the selection without a signal: the groups are read once, for the run selected below.
    modeloRodadas_->define(
        int(rodadas_.size()),
        [this](int linha, int coluna) {
            const RodadaDiario& r = rodadas_[linha];
            switch (coluna) {
            case RodadaId:
                return QString::number(r.id);
            case Inicio:
                return r.inicio;
            case Fim:
                return r.fim;
            case Usuario:
                return QStringLiteral("%1 (%2)").arg(r.usuarioBanco, r.usuarioSistema);
            case Maquina:
                return r.maquina;
            case Opcoes:
                return textos::OpcoesDaRodada(r);
            case Desfecho:
                return r.desfecho;
            case Mesclados:
                return QString::number(r.mesclados);
            case Desfeitos:
                return QString::number(r.desfeitos);
            case Estado:
                return r.estado;
            default:
                return textos::UltimaVerificacao(r);
            }
        },
        [this](int linha) {
            const RodadaDiario& r = rodadas_[linha];
            return QStringLiteral("Usuário do banco: %1\nUsuário do sistema: %2\nVersão do programa: %3%4%5")
                .arg(r.usuarioBanco, r.usuarioSistema, r.versao,
                     r.verificacaoEm.isEmpty() ? QString() : QStringLiteral("\nÚltima verificação: ") + r.verificacaoEm,
                     r.mensagem.isEmpty() ? QString() : QStringLiteral("\nMensagem: ") + r.mensagem);
        });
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
    try {
        carregaGrupos();
    } catch (const std::exception& e) {
        modeloGrupos_->define(0, {});
        grupos_.clear();
        rodadaDosGrupos_ = 0;
        QMessageBox::critical(this, QApplication::applicationName(), diagnostico::Texto(e));
    }
    QString texto;
    if (const RodadaDiario* r = rodadaAtual()) {
        texto = QStringLiteral("Grupos mesclados na execução %1 (%2").arg(r->id).arg(r->desfecho);
        if (!r->mensagem.isEmpty())
            texto += QStringLiteral(": ") + QString(r->mensagem).replace(u'\n', u' ');
        texto += grupos_.isEmpty() ? QStringLiteral("): nenhum.") : QStringLiteral("):");
    }
    rotuloGrupos_->setText(texto);
    habilita();
}

void JanelaDiario::carregaGrupos()
{
    const RodadaDiario* r = rodadaAtual();
    const qint64 ordemSelecionada = r && r->id == rodadaDosGrupos_ && grupoAtual() ? grupoAtual()->ordem : 0;
    grupos_ = r ? mesclagem::GruposDaRodada(*conexao_, r->id) : QList<GrupoDiario>();
    rodadaDosGrupos_ = r ? r->id : 0;
    const auto texto = [this](int linha, int coluna) {
        const GrupoDiario& g = grupos_[linha];
        switch (coluna) {
        case Codbar:
            return g.codbar;
        case Cor:
            return g.cor;
        case Tamanho:
            return g.tamanho;
        case Ficou:
            return QString::number(g.sobrevivente);
        case Descricao:
            return g.descricao.isNull() ? QStringLiteral("(produto não existe mais)") : QString(g.descricao).replace(u'\n', u' ');
        case Apagados:
            return Codigos(g.duplicados);
        default:
            return g.desfeito ? QStringLiteral("sim") : QStringLiteral("não");
        }
    };
    // The group's number in the run is for whoever reads the journal's tables.
    modeloGrupos_->define(int(grupos_.size()), texto, [this](int linha) {
        return QStringLiteral("Grupo %1 da execução %2").arg(grupos_[linha].ordem).arg(rodadaDosGrupos_);
    });
    grupos->resizeColumnsToContents();
    for (int i = 0; i < grupos_.size(); ++i)
        if (grupos_[i].ordem == ordemSelecionada)
            grupos->selectRow(i);
}

const RodadaDiario* JanelaDiario::rodadaAtual() const
{
    const int linha = LinhaSelecionada(rodadas);
    return linha >= 0 && linha < rodadas_.size() ? &rodadas_[linha] : nullptr;
}

const GrupoDiario* JanelaDiario::grupoAtual() const
{
    const int linha = LinhaSelecionada(grupos);
    return linha >= 0 && linha < grupos_.size() ? &grupos_[linha] : nullptr;
}

void JanelaDiario::habilita()
{
    const bool livre = !desfazendo();
    rodadas->setEnabled(livre);
    grupos->setEnabled(livre);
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
    const qint64 mesclados = r->mesclados - r->desfeitos;
    const qint64 simples = r->grupos - r->gruposDesfeitos - mesclados;
    // Only what is there to undo, each with its own plural.
    QStringList partes;
    if (mesclados > 0 || simples == 0)
        partes << Quantos(mesclados, QStringLiteral("grupo mesclado"), QStringLiteral("grupos mesclados"));
    if (simples > 0)
        partes << Quantos(simples, QStringLiteral("produto sem duplicados (com filtro, cor ou tamanho mudados)"),
                          QStringLiteral("produtos sem duplicados (com filtro, cor ou tamanho mudados)"));
    const bool um = partes.size() == 1 && mesclados + simples == 1;
    if (!confirma(QStringLiteral("Desfazer a execução %1, de %2: %3 %4.")
                      .arg(rodada)
                      .arg(r->inicio, partes.join(QStringLiteral(" e ")),
                           um ? QStringLiteral("ainda não desfeito") : QStringLiteral("ainda não desfeitos"))))
        return;
    desfaz(rodada, {});
}

void JanelaDiario::desfazerGrupoClick()
{
    const GrupoDiario* g = grupoAtual();
    if (!g || desfazendo() || g->codbar.isEmpty())
        return;
    const QString codbar = g->codbar;
    // Desfaz takes a barcode: every group of it in the run not undone yet goes back, whatever its colour and size.
    QStringList apagados;
    QStringList ficaram;
    for (const GrupoDiario& outro : grupos_) {
        if (outro.codbar != codbar || outro.desfeito)
            continue;
        apagados += outro.duplicados.split(u',');
        ficaram << QString::number(outro.sobrevivente);
    }
    const QString voltam = apagados.size() == 1 ? QStringLiteral("o produto %1 volta").arg(apagados.first())
                                                : QStringLiteral("os produtos %1 voltam").arg(apagados.join(QStringLiteral(", ")));
    const QString comoEra = ficaram.size() == 1
        ? QStringLiteral("o produto %1 volta a ser como era antes").arg(ficaram.first())
        : QStringLiteral("os produtos %1 voltam a ser como eram antes").arg(ficaram.join(QStringLiteral(", ")));
    const QString grupo = ficaram.size() == 1
        ? QStringLiteral("o grupo do código de barras \"%1\"%2 da execução %3")
              .arg(codbar, CorETamanho(*g), QString::number(rodadaDosGrupos_))
        : QStringLiteral("os %1 grupos do código de barras \"%2\" da execução %3 (os de todas as cores e tamanhos dele)")
              .arg(QString::number(ficaram.size()), codbar, QString::number(rodadaDosGrupos_));
    const QString alvo = QStringLiteral("Desfazer %1: %2, e %3. Os produtos sem duplicado deste código de barras que a execução "
                                        "mudou (filtro, cor ou tamanho) também voltam a ser como eram.")
                             .arg(grupo, voltam, comoEra);
    const qint64 rodada = rodadaDosGrupos_;
    if (!confirma(alvo))
        return;
    desfaz(rodada, codbar);
}

void JanelaDiario::desfaz(qint64 rodada, const QString& codbar)
{
    feito_ = {};
    situacao->setText(codbar.isEmpty()
                          ? QStringLiteral("Desfazendo a execução %1...").arg(rodada)
                          : QStringLiteral("Desfazendo o código de barras \"%1\" da execução %2...").arg(codbar, QString::number(rodada)));
    progresso->setRange(0, 0);
    progresso->show();
    dados::ConexaoPg* conexao = conexao_.get();
    // The window outlives the worker: it cannot close while the undo lasts, and its destructor waits for it.
    trabalho_ = QThread::create([this, conexao, rodada, codbar] {
        execucao::Pedido pedido;
        pedido.trabalho = execucao::Trabalho::Desfazer;
        pedido.rodada = rodada;
        pedido.opcoes.codbar = codbar;
        execucao::Frente frente;
        frente.andamentoDesfazer = [this](int feitos, int total) {
            QMetaObject::invokeMethod(
                this, [this, feitos, total] { andamento(feitos, total); }, Qt::QueuedConnection);
        };
        execucao::Execucao execucao(pedido);
        const execucao::Desfecho desfecho = execucao.roda(*conexao, frente);
        feito_.resultado = desfecho.desfeito;
        if (desfecho.fim != execucao::Fim::Concluida)
            feito_.falha = desfecho.falha;
    });
    connect(trabalho_, &QThread::finished, this, &JanelaDiario::termina);
    habilita();
    trabalho_->start();
}

void JanelaDiario::andamento(int feitos, int total)
{
    if (!desfazendo())
        return;
    progresso->setRange(0, total);
    progresso->setValue(feitos);
    situacao->setText(QStringLiteral("Desfazendo: %1 de %2 grupos.").arg(feitos).arg(total));
}

void JanelaDiario::termina()
{
    trabalho_->wait();
    delete trabalho_;
    trabalho_ = nullptr;
    progresso->hide();

    const bool falhou = !feito_.falha.isNull();
    if (falhou) {
        situacao->setText(QStringLiteral("O desfazimento parou por um erro. Os grupos já desfeitos ficam desfeitos; o grupo em "
                                         "andamento ficou como estava. Confira a tabela e desfaça de novo para concluir."));
    } else {
        const mesclagem::ResultadoDesfazer& r = feito_.resultado;
        resultado->setPlainText(textos::TextoDesfazer(r, false));
        QString texto = QStringLiteral("Desfeito: %1.").arg(Quantos(r.desfeitos, QStringLiteral("grupo"), QStringLiteral("grupos")));
        if (!r.recusados.isEmpty())
            texto += QStringLiteral(" %1 como %2, porque %3 depois da mesclagem: veja o motivo de cada um no resumo acima.")
                         .arg(Quantos(r.recusados.size(), QStringLiteral("grupo ficou"), QStringLiteral("grupos ficaram")),
                              r.recusados.size() == 1 ? QStringLiteral("estava") : QStringLiteral("estavam"),
                              r.recusados.size() == 1 ? QStringLiteral("mudou") : QStringLiteral("mudaram"));
        if (!r.verificacao.achados.isEmpty())
            texto += QStringLiteral(" A verificação encontrou problemas: confira as tabelas listadas no resumo acima.");
        situacao->setText(texto);
    }
    try {
        carregaRodadas();
    } catch (const std::exception& e) {
        // After a failed undo the same cause (a lost connection) is usually behind: it was said once already.
        if (!falhou)
            QMessageBox::critical(this, QApplication::applicationName(), diagnostico::Texto(e));
    }
    habilita();
    if (falhou)
        QMessageBox::critical(this, QApplication::applicationName(), feito_.falha);
}
