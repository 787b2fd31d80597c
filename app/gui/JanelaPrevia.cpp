#include "app/gui/JanelaPrevia.h"

#include "app/core/execucao/Execucao.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/TextosPrevia.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <optional>

namespace {

enum Coluna { Codbar, Cor, Tamanho, Fica, Descricao, Saem, DescricoesSaem, PrimeiraTabela };

QString UmaLinha(QString texto)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(u'\n', u' ');
    texto.replace(u'\r', u' ');
    return texto;
}

QString Codigos(const QList<qint64>& codigos)
{
    QStringList textos;
    for (qint64 c : codigos)
        textos << QString::number(c);
    return textos.join(QStringLiteral(", "));
}

} // namespace

void ModeloPrevia::define(const Previa& previa)
{
    beginResetModel();
    grupos_ = previa.grupos;
    endResetModel();
}

int ModeloPrevia::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : int(grupos_.size()); }

int ModeloPrevia::columnCount(const QModelIndex& pai) const
{
    // The item tables, then the price rows, the extra barcodes and the error lines.
    return pai.isValid() ? 0 : PrimeiraTabela + int(TabelasItens().size()) + 3;
}

QVariant ModeloPrevia::headerData(int secao, Qt::Orientation orientacao, int papel) const
{
    if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole)
        return QAbstractTableModel::headerData(secao, orientacao, papel);
    static const QStringList fixas = {QStringLiteral("Código de barras"),
                                      QStringLiteral("Cor"),
                                      QStringLiteral("Tamanho"),
                                      QStringLiteral("Fica"),
                                      QStringLiteral("Descrição"),
                                      QStringLiteral("Saem"),
                                      QStringLiteral("Descrição dos que saem")};
    const int tabelas = int(TabelasItens().size());
    if (secao < PrimeiraTabela)
        return fixas[secao];
    if (secao < PrimeiraTabela + tabelas)
        return TabelasItens()[secao - PrimeiraTabela];
    if (secao == PrimeiraTabela + tabelas)
        return QStringLiteral("Preços (IteTabPr)");
    if (secao == PrimeiraTabela + tabelas + 1)
        return QStringLiteral("Códigos extras");
    return QStringLiteral("Erros");
}

QVariant ModeloPrevia::data(const QModelIndex& indice, int papel) const
{
    if (!indice.isValid() || indice.row() >= grupos_.size())
        return {};
    const GrupoPrevia& g = grupos_[indice.row()];
    const int c = indice.column();
    const int tabelas = int(TabelasItens().size());
    const auto numero = [&](qint64 n) -> QVariant {
        if (papel == Qt::UserRole)
            return n;
        if (papel == Qt::DisplayRole)
            return QString::number(n);
        if (papel == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    };
    if (c == Fica)
        return numero(g.sobrevivente);
    if (c >= PrimeiraTabela && c < PrimeiraTabela + tabelas)
        return numero(g.itens[c - PrimeiraTabela]);
    if (c == PrimeiraTabela + tabelas)
        return numero(g.precos);

    QString texto;
    QString completo; // the tooltip: descriptions with their line breaks
    switch (c) {
    case Codbar:
        texto = g.codbar;
        break;
    case Cor:
        texto = g.cor;
        break;
    case Tamanho:
        texto = g.tamanho;
        break;
    case Descricao:
        completo = g.descricao;
        break;
    case Saem:
        texto = Codigos(g.duplicados);
        break;
    case DescricoesSaem:
        completo = g.descricoes.join(QStringLiteral("\n"));
        break;
    default:
        texto = c == PrimeiraTabela + tabelas + 1 ? g.codigosExtras.join(QStringLiteral(", ")) : g.erros.join(QStringLiteral("; "));
    }
    if (c == Descricao || c == DescricoesSaem)
        texto = c == Descricao ? UmaLinha(g.descricao) : UmaLinha(g.descricoes.join(QStringLiteral(" | ")));
    if (papel == Qt::DisplayRole || papel == Qt::UserRole)
        return texto;
    if (papel == Qt::ToolTipRole && !completo.isEmpty())
        return completo;
    return {};
}

struct JanelaPrevia::Estado {
    std::unique_ptr<dados::ConexaoPg> conexao;
    std::atomic<bool> cancelado{false};
    std::atomic<int> feitos{0};
    std::atomic<int> total{0};
    QMutex mutex;
    QString etapa;
    std::optional<Previa> previa;
    QString falha;
};

JanelaPrevia::JanelaPrevia(std::unique_ptr<dados::ConexaoPg> conexao, const OpcoesMesclagem& opcoes, QWidget* pai)
    : QDialog(pai), estado_(std::make_shared<Estado>())
{
    setObjectName(QStringLiteral("JanelaPrevia"));
    setWindowTitle(QStringLiteral("Prévia da mesclagem (nada é alterado)"));
    setSizeGripEnabled(true);
    criaControles();
    montaLayout();
    resize(980, 620);
    inicia(std::move(conexao), opcoes);
}

void JanelaPrevia::criaControles()
{
    filtro = new QLineEdit(this);
    filtro->setObjectName(QStringLiteral("filtro"));
    filtro->setPlaceholderText(QStringLiteral("código de barras, código ou descrição"));
    filtro->setClearButtonEnabled(true);

    progresso = new QProgressBar(this);
    progresso->setObjectName(QStringLiteral("progresso"));
    progresso->setRange(0, 0);
    etapa = new QLabel(QStringLiteral("Lendo o banco..."), this);

    modelo_ = new ModeloPrevia(this);
    filtrado_ = new QSortFilterProxyModel(this);
    filtrado_->setSourceModel(modelo_);
    filtrado_->setSortRole(Qt::UserRole);
    filtrado_->setFilterKeyColumn(-1);
    filtrado_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    connect(filtro, &QLineEdit::textChanged, filtrado_, &QSortFilterProxyModel::setFilterFixedString);

    tabela = new QTableView(this);
    tabela->setObjectName(QStringLiteral("tabela"));
    tabela->setModel(filtrado_);
    tabela->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // the run's order until a header is clicked
    tabela->setSortingEnabled(true);
    tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela->setWordWrap(false);
    tabela->verticalHeader()->hide();
    tabela->horizontalHeader()->setStretchLastSection(true);

    totais = new QLabel(this);
    totais->setObjectName(QStringLiteral("totais"));
    totais->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totais->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    salvar = new QPushButton(QStringLiteral("&Salvar CSV..."), this);
    salvar->setObjectName(QStringLiteral("salvar"));
    salvar->setEnabled(false);
    connect(salvar, &QPushButton::clicked, this, &JanelaPrevia::salvarClick);
}

void JanelaPrevia::montaLayout()
{
    auto* rotuloFiltro = new QLabel(QStringLiteral("&Filtrar:"), this);
    rotuloFiltro->setBuddy(filtro);
    auto* fechar = new QPushButton(QStringLiteral("Fe&char"), this);
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);

    auto* linhaFiltro = new QHBoxLayout;
    linhaFiltro->addWidget(rotuloFiltro);
    linhaFiltro->addWidget(filtro, 1);
    auto* linhaProgresso = new QHBoxLayout;
    linhaProgresso->addWidget(etapa);
    linhaProgresso->addWidget(progresso, 1);
    auto* botoes = new QVBoxLayout;
    botoes->addWidget(salvar);
    botoes->addWidget(fechar);
    botoes->addStretch(1);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(totais, 1);
    rodape->addLayout(botoes);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(linhaFiltro);
    tudo->addLayout(linhaProgresso);
    tudo->addWidget(tabela, 1);
    tudo->addLayout(rodape);
}

void JanelaPrevia::inicia(std::unique_ptr<dados::ConexaoPg> conexao, const OpcoesMesclagem& opcoes)
{
    // The worker holds only the shared state: a closed window leaves it to finish its statement and drop the rest.
    estado_->conexao = std::move(conexao);
    std::shared_ptr<Estado> estado = estado_;
    QThread* trabalho = QThread::create([estado, opcoes] {
        execucao::Pedido pedido;
        pedido.trabalho = execucao::Trabalho::Previa;
        pedido.opcoes = opcoes;
        execucao::Frente frente;
        frente.andamentoPrevia = [&](int feitos, int total, const QString& passo) {
            estado->total = total;
            estado->feitos = feitos;
            {
                QMutexLocker trava(&estado->mutex);
                estado->etapa = passo;
            }
            return !estado->cancelado.load();
        };
        execucao::Execucao execucao(pedido);
        execucao::Desfecho desfecho = execucao.roda(*estado->conexao, frente);
        {
            QMutexLocker trava(&estado->mutex);
            if (desfecho.fim == execucao::Fim::Concluida)
                estado->previa = std::move(desfecho.previa);
            else if (desfecho.fim != execucao::Fim::Interrompida)
                estado->falha = desfecho.falha;
        }
        estado->conexao.reset();
    });
    connect(trabalho, &QThread::finished, this, &JanelaPrevia::termina);
    connect(trabalho, &QThread::finished, trabalho, &QObject::deleteLater);
    relogio_ = new QTimer(this);
    connect(relogio_, &QTimer::timeout, this, &JanelaPrevia::acompanha);
    relogio_->start(100);
    trabalho->start();
}

JanelaPrevia::~JanelaPrevia() { estado_->cancelado = true; }

QAbstractItemModel* JanelaPrevia::modelo() const { return filtrado_; }

void JanelaPrevia::acompanha()
{
    const int total = estado_->total;
    if (total == 0)
        return;
    progresso->setRange(0, total);
    progresso->setValue(estado_->feitos);
    QMutexLocker trava(&estado_->mutex);
    etapa->setText(QStringLiteral("Lido: %1").arg(estado_->etapa));
}

void JanelaPrevia::termina()
{
    relogio_->stop();
    QString falha;
    {
        QMutexLocker trava(&estado_->mutex);
        falha = estado_->falha;
        if (estado_->previa)
            previa_ = *estado_->previa;
    }
    progresso->hide();
    concluida_ = falha.isEmpty();
    if (!concluida_) {
        etapa->setText(QStringLiteral("A prévia falhou: ") + falha);
        etapa->setWordWrap(true);
        emit terminou();
        return;
    }
    etapa->hide();
    modelo_->define(previa_);
    tabela->resizeColumnsToContents();
    QString texto = TotaisPrevia(previa_);
    if (previa_.grupos.isEmpty())
        texto.prepend(QStringLiteral("Nenhum grupo com duplicados: uma execução não mesclaria nenhum produto.\n"));
    totais->setText(texto);
    salvar->setEnabled(true);
    emit terminou();
}

bool JanelaPrevia::salvaCsv(const QString& arquivo, QString* erro) const
{
    QSaveFile f(arquivo);
    if (f.open(QIODevice::WriteOnly) && f.write(CsvPrevia(previa_)) >= 0 && f.commit())
        return true;
    if (erro)
        *erro = f.errorString();
    return false;
}

void JanelaPrevia::salvarClick()
{
    const QString arquivo = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar a prévia em CSV"), QStringLiteral("previa.csv"),
                                                         QStringLiteral("Planilha CSV (*.csv)"));
    if (arquivo.isEmpty())
        return;
    QString erro;
    if (!salvaCsv(arquivo, &erro))
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Não foi possível gravar %1:\n%2").arg(arquivo, erro));
}
