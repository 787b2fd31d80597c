/*
 * Shows what a merge would do, computed off the window's thread and presented as a table that can
 * be filtered, sorted and saved. The constructor builds the controls and starts a worker, which
 * shares one state object with the window: atomics for progress, a mutex for the text and the
 * outcome. A timer copies the progress to the screen until the thread's finished signal brings the
 * result over, fills the model and enables saving. Between the model and the table sits a proxy
 * that filters and sorts; rows carry their group's index, so totals and reports can be recomputed
 * from what the proxy leaves.
 */
#include "app/gui/JanelaPrevia.h"

#include "app/core/execucao/Execucao.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosPrevia.h"
#include "app/gui/Posicao.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <optional>

using mesclagem::DigitoErradoPrevia;
using mesclagem::EquivalentePrevia;
using mesclagem::GenericoPrevia;
using mesclagem::GrupoPrevia;
using mesclagem::Previa;
using regras::OpcoesMesclagem;
using regras::TabelasItens;
using textos::ColunasPrevia;
using textos::CsvPrevia;
using textos::EhPlanilha;
using textos::ListaCodigos;
using textos::PlanilhaPrevia;
using textos::SeparadorLista;
using textos::SituacaoDigitoErrado;
using textos::SituacaoEquivalente;
using textos::SituacaoGenerico;
using textos::SituacaoSuspeito;
using textos::TotaisPrevia;

namespace {

// The named columns are fixed; those from PrimeiraTabela (7) on depend on how many item tables
// there are. With three tables, 7 to 9 are the tables, 10 the prices, 11 the extra barcodes, 12
// the disagreeing descriptions and 13 the errors. Adding a column here shifts the later ones, and
// the titles, taken by position from ColunasPrevia(), have to shift with them.
enum Coluna { Codbar, Cor, Tamanho, Fica, Descricao, Saem, DescricoesSaem, PrimeiraTabela };
// After the item tables: the price rows, the extra barcodes, the disagreeing descriptions, the error lines.
int ColunaDestoantes() { return PrimeiraTabela + int(TabelasItens().size()) + 2; }
// The last column; columnCount() is derived from it.
int ColunaErros() { return ColunaDestoantes() + 1; }

QString UmaLinha(QString texto)
{
    // The pair goes first, so a Windows line break becomes one space; replacing the single
    // characters first would leave two.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(u'\n', u' ');
    texto.replace(u'\r', u' ');
    return texto;
}

// Text as the filter compares it: without accents and case, so "acucar" finds "Açúcar".
QString SemAcento(const QString& texto)
{
    // Canonical decomposition splits "ç" into "c" and a combining cedilla, so the loop below can
    // drop the mark and keep the letter.
    const QString decomposto = texto.normalized(QString::NormalizationForm_D);
    QString limpo;
    limpo.reserve(decomposto.size());
    for (const QChar c : decomposto)
        if (c.category() != QChar::Mark_NonSpacing)
            limpo += c;
    // Case folding comes last, giving "acucar" for "Açúcar". The typed text and the cells go
    // through this same function, which is what makes them comparable.
    return limpo.toCaseFolded();
}

// Filters the groups on every column's text, accents and case aside.
class FiltroPrevia : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // A text of blanks alone is trimmed to nothing and therefore filters nothing.
    void defineTexto(const QString& texto)
    {
        texto_ = SemAcento(texto.trimmed());
        invalidateFilter();
    }
    void defineSoSuspeitos(bool so)
    {
        soSuspeitos_ = so;
        invalidateFilter();
    }

protected:
    // Both conditions must hold: the suspect box first, then the text in at least one column.
    bool filterAcceptsRow(int linha, const QModelIndex& pai) const override
    {
        const QAbstractItemModel* m = sourceModel();
        // The column is empty for groups that are not suspect and for the products listed apart,
        // so the box hides both.
        if (soSuspeitos_ && m->index(linha, ColunaDestoantes(), pai).data().toString().isEmpty())
            return false;
        if (texto_.isEmpty())
            return true;
        // The cells are compared as displayed, not by their sort value: a product's code is
        // matched by its plain digits, a count by its text with the thousands separator.
        for (int c = 0; c < m->columnCount(pai); ++c)
            if (SemAcento(m->index(linha, c, pai).data().toString()).contains(texto_))
                return true;
        return false;
    }

private:
    QString texto_;
    bool soSuspeitos_ = false;
};

// The group a row of the (filtered) table shows: its place in the preview's groups, or -1 for a placeholder barcode.
int GrupoDaLinha(const QAbstractItemModel& modelo, int linha) { return modelo.index(linha, 0).data(Qt::UserRole + 1).toInt(); }

// Counts groups, not rows: a product listed apart answers -1 and is skipped, so "N de M" compares
// groups with groups.
int GruposMostrados(const QAbstractItemModel& filtrado)
{
    int n = 0;
    for (int r = 0; r < filtrado.rowCount(); ++r)
        if (GrupoDaLinha(filtrado, r) >= 0)
            ++n;
    return n;
}

// The totals of the groups the filter leaves: what they would move; the store's whole counts stay as they are.
Previa Filtrada(const Previa& toda, const QAbstractItemModel& filtrado, const QList<GrupoPrevia>& grupos)
{
    // Starts from a copy so that the fields not recomputed below keep the whole store's values.
    Previa p = toda;
    p.grupos.clear();
    p.duplicados = p.precos = p.codigosExtras = p.linhasErro = p.suspeitos = 0;
    // One zero per item table, keeping the length of the original list, since the sums below are
    // made by position.
    p.itens = QList<qint64>(toda.itens.size(), 0);
    for (int r = 0; r < filtrado.rowCount(); ++r) {
        const int indice = GrupoDaLinha(filtrado, r);
        if (indice < 0)
            continue;
        // The index points into the list the model was given, so `grupos` has to be that same list
        // in the same order. The loop follows the proxy's rows, so the resulting groups come out
        // in the order the table is sorted.
        const GrupoPrevia& g = grupos[indice];
        p.grupos << g;
        p.linhasErro += g.erros.size();
        if (g.suspeito())
            ++p.suspeitos;
        // A refused group stays in the list and counts for its errors and as a suspect, but what
        // it would have moved is left out. For example, a refused group with 2 duplicates and 1
        // error adds 0 to duplicados and 1 to linhasErro.
        if (g.recusado)
            continue;
        p.duplicados += g.duplicados.size();
        p.precos += g.precos;
        p.codigosExtras += g.codigosExtras.size() + g.formas.size();
        // Stops at the shorter of the two lists, so a group with fewer table counts than the
        // totals is still summed.
        for (qsizetype t = 0; t < g.itens.size() && t < p.itens.size(); ++t)
            p.itens[t] += g.itens[t];
    }
    return p;
}

} // namespace

// Replaces the whole content inside a model reset, which makes the proxy and the view drop their
// old indexes. The three kinds of product listed apart are flattened to one row per product, and
// follow the groups: with 10 groups and a placeholder barcode of 3 products, those take rows 10 to
// 12.
void ModeloPrevia::define(const Previa& previa)
{
    beginResetModel();
    grupos_ = previa.grupos;
    listados_.clear();
    for (const GenericoPrevia& g : previa.genericos)
        for (qsizetype p = 0; p < g.produtos.size(); ++p)
            listados_ << ProdutoListado{g.codbar, {}, {}, g.produtos[p], g.descricoes.value(p), SituacaoGenerico(g), true};
    // Here each product has a barcode of its own, so `codbars` must be at least as long as
    // `produtos`. The descriptions are read with value(), which gives an empty text where the list
    // is shorter.
    for (const EquivalentePrevia& e : previa.equivalentes)
        for (qsizetype p = 0; p < e.produtos.size(); ++p)
            listados_ << ProdutoListado{e.codbars[p],           e.cor, e.tamanho, e.produtos[p], e.descricoes.value(p),
                                        SituacaoEquivalente(e), false};
    for (const DigitoErradoPrevia& d : previa.digitosErrados)
        listados_ << ProdutoListado{d.codbar, {}, {}, d.produto, d.descricao, SituacaoDigitoErrado(), false};
    endResetModel();
}

// A table has no children, so a valid parent gets 0, as Qt expects of a flat model.
int ModeloPrevia::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : int(grupos_.size() + listados_.size()); }

int ModeloPrevia::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : ColunaErros() + 1; }

QVariant ModeloPrevia::headerData(int secao, Qt::Orientation orientacao, int papel) const
{
    // Row headers and the other roles keep Qt's defaults.
    if (orientacao != Qt::Horizontal || (papel != Qt::DisplayRole && papel != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(secao, orientacao, papel);
    const int tabelas = int(TabelasItens().size());
    // The tables as the totals name them; the table's own name for whoever looks it up in the database.
    QString tabela;
    if (secao >= PrimeiraTabela && secao < PrimeiraTabela + tabelas)
        tabela = TabelasItens()[secao - PrimeiraTabela];
    else if (secao == PrimeiraTabela + tabelas)
        tabela = regras::Regras::tabelaPrecos();
    // Only columns backed by a database table have a tooltip; the price column comes right after
    // the item tables and takes its name separately.
    if (papel == Qt::ToolTipRole)
        return tabela.isEmpty() ? QVariant() : QVariant(QStringLiteral("tabela %1").arg(tabela));
    // Titled as the workbook's columns, which come in the same order.
    return secao < ColunasPrevia().size() ? ColunasPrevia()[secao].titulo : QString();
}

// A number in a cell: the number itself to sort by, aligned right; a count shown as Brazil writes it ("1.234"), a
// product's code with its digits alone.
static QVariant Numero(qint64 n, int papel, bool codigo = false)
{
    // Sorting reads this role, and a raw number puts 9 before 10, which the formatted text would
    // not.
    if (papel == Qt::UserRole)
        return n;
    if (papel == Qt::DisplayRole)
        return codigo ? QString::number(n) : textos::Numero(n);
    if (papel == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// A product listed apart: its code, barcode and description; why, where a group's errors go; zeros in the counts of
// one that stays as it is.
QVariant ModeloPrevia::listado(const ProdutoListado& p, int c, int papel) const
{
    const int tabelas = int(TabelasItens().size());
    if (c == Fica)
        return Numero(p.produto, papel, true);
    // The upper bound is inclusive to take in the price column. A product that stays shows 0
    // there; for the others the cell is blank, so that it is not read as a count of nothing.
    if (c >= PrimeiraTabela && c <= PrimeiraTabela + tabelas)
        return p.fica ? Numero(0, papel) : QVariant();
    // Tested before the role check below, which would discard the tooltip; it keeps the line
    // breaks that the cell flattens.
    if (c == Descricao && papel == Qt::ToolTipRole)
        return p.descricao;
    // The sort role passes too: text columns sort by the same text they show.
    if (papel != Qt::DisplayRole && papel != Qt::UserRole)
        return {};
    switch (c) {
    case Codbar:
        return p.codbar;
    case Cor:
        return p.cor;
    case Tamanho:
        return p.tamanho;
    case Descricao:
        return UmaLinha(p.descricao);
    default:
        // The error column cannot be a case label because its number is computed at run time. The
        // remaining columns, among them the one the suspect filter looks at, answer an empty text.
        return c == ColunaErros() ? p.situacao : QString();
    }
}

// Answers from one of two lists according to the row: groups first, then the products listed
// apart. Numbers return early through Numero(), which handles the roles itself; text columns first
// settle `texto` and `completo` and choose by role at the end.
QVariant ModeloPrevia::data(const QModelIndex& indice, int papel) const
{
    if (!indice.isValid() || indice.row() >= rowCount())
        return {};
    if (indice.row() >= grupos_.size()) {
        // Tells the code that walks the filtered rows that there is no group behind this one.
        if (papel == Qt::UserRole + 1)
            return -1;
        // With 10 groups, row 12 is listados_[2].
        return listado(listados_[indice.row() - grupos_.size()], indice.column(), papel);
    }
    if (papel == Qt::UserRole + 1)
        return indice.row(); // the group's place in the preview, whatever the sorting and filter
    const GrupoPrevia& g = grupos_[indice.row()];
    const int c = indice.column();
    const int tabelas = int(TabelasItens().size());
    const auto numero = [&](qint64 n) { return Numero(n, papel); };
    if (c == Fica)
        return Numero(g.sobrevivente, papel, true);
    // Read without a bounds check: a group's `itens` must hold one count for each entry of
    // TabelasItens(), in that order.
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
        texto = ListaCodigos(g.duplicados);
        break;
    case DescricoesSaem:
        completo = g.descricoes.join(QStringLiteral("\n"));
        break;
    default:
        // The last three columns have positions known only at run time, hence the comparisons
        // under `default`: disagreeing descriptions here, then extra barcodes, with the errors as
        // what remains.
        if (c == ColunaDestoantes()) {
            texto = g.suspeito() ? SituacaoSuspeito(g) : QString();
            completo = texto;
        } else {
            texto = c == PrimeiraTabela + tabelas + 1 ? (g.codigosExtras + g.formas).join(SeparadorLista)
                                                      : g.erros.join(QStringLiteral("; "));
        }
    }
    // These two columns set only `completo` in the switch. The cell gets a one-line version,
    // several outgoing descriptions reading "A | B", while the tooltip has them on separate lines.
    if (c == Descricao || c == DescricoesSaem)
        texto = c == Descricao ? UmaLinha(g.descricao) : UmaLinha(g.descricoes.join(QStringLiteral(" | ")));
    if (papel == Qt::DisplayRole || papel == Qt::UserRole)
        return texto;
    if (papel == Qt::ToolTipRole && !completo.isEmpty())
        return completo;
    return {};
}

// Owned jointly by the window and the worker, so it outlives whichever ends first. The counters
// and the cancel flag are atomic and read without a lock; `mutex` guards `etapa`, `previa` and
// `falha`. Once the thread starts, the connection is used by the worker alone.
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
    // The order matters: the layout places widgets created here, and ajustaColunas() needs the
    // table, the model and the window's width, which resize() sets first.
    criaControles();
    montaLayout();
    resize(980, 620);
    // The headers whole while the preview is read, not only once it has rows.
    ajustaColunas();
    codbar_ = opcoes.codbar;
    opcoes_ = textos::OpcoesEmPalavras(opcoes.tirarCores, opcoes.tirarTamanhos, opcoes.codbar);
    inicia(std::move(conexao), opcoes);
}

// Positions the window at its first show only; a later show leaves it where the user put it.
void JanelaPrevia::showEvent(QShowEvent* evento)
{
    if (!posicionada_) {
        posicionada_ = true;
        PosicionaSobreODono(this);
    }
    QDialog::showEvent(evento);
}

void JanelaPrevia::criaControles()
{
    filtro = new QLineEdit(this);
    filtro->setObjectName(QStringLiteral("filtro"));
    filtro->setPlaceholderText(QStringLiteral("código de barras, código ou descrição"));
    filtro->setClearButtonEnabled(true);

    progresso = new QProgressBar(this);
    progresso->setObjectName(QStringLiteral("progresso"));
    // An empty range makes Qt draw a busy bar, which lasts until the total is known.
    progresso->setRange(0, 0);
    etapa = new QLabel(QStringLiteral("Lendo o banco..."), this);

    modelo_ = new ModeloPrevia(this);
    auto* filtrado = new FiltroPrevia(this);
    filtrado_ = filtrado;
    filtrado_->setSourceModel(modelo_);
    // Without this the proxy would sort by the displayed text, and counts would be ordered as
    // strings.
    filtrado_->setSortRole(Qt::UserRole);
    // The filter must be applied before the totals, since these are added up from the rows the
    // proxy leaves. While the preview is still being read, mostraTotais() returns at once.
    connect(filtro, &QLineEdit::textChanged, this, [this, filtrado](const QString& texto) {
        filtrado->defineTexto(texto);
        mostraTotais();
    });
    soSuspeitos = new QCheckBox(QStringLiteral("Só &suspeitos"), this);
    soSuspeitos->setObjectName(QStringLiteral("soSuspeitos"));
    soSuspeitos->setToolTip(QStringLiteral("Só os grupos cujas descrições são diferentes (talvez produtos diferentes com o mesmo "
                                           "código de barras)"));
    connect(soSuspeitos, &QCheckBox::toggled, this, [this, filtrado](bool so) {
        filtrado->defineSoSuspeitos(so);
        mostraTotais();
    });
    contagem = new QLabel(this);
    contagem->setObjectName(QStringLiteral("contagem"));

    tabela = new QTableView(this);
    tabela->setObjectName(QStringLiteral("tabela"));
    tabela->setModel(filtrado_);
    tabela->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // the run's order until a header is clicked
    // Enabling sorting makes the view sort at once by the header's current indicator, which is why
    // it was cleared beforehand.
    tabela->setSortingEnabled(true);
    tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela->setWordWrap(false);
    tabela->verticalHeader()->hide();
    // One line of text per group: the descriptions' line breaks are in their tooltips.
    tabela->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tabela->verticalHeader()->setDefaultSectionSize(tabela->fontMetrics().height() + 6);
    tabela->horizontalHeader()->setStretchLastSection(true);

    totais = new QLabel(this);
    totais->setObjectName(QStringLiteral("totais"));
    totais->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totais->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gravado = new QLabel(this);
    gravado->setObjectName(QStringLiteral("gravado"));
    gravado->setTextInteractionFlags(Qt::TextSelectableByMouse);

    salvar = new QPushButton(QStringLiteral("&Salvar..."), this);
    salvar->setObjectName(QStringLiteral("salvar"));
    // There is nothing to write until termina() enables it after a successful reading.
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
    linhaFiltro->addWidget(soSuspeitos);
    linhaFiltro->addWidget(contagem);
    auto* linhaProgresso = new QHBoxLayout;
    linhaProgresso->addWidget(etapa);
    linhaProgresso->addWidget(progresso, 1);
    auto* botoes = new QVBoxLayout;
    botoes->addWidget(salvar);
    botoes->addWidget(fechar);
    botoes->addStretch(1);
    auto* rodape = new QHBoxLayout;
    auto* colunaTotais = new QVBoxLayout;
    colunaTotais->addWidget(totais, 1);
    colunaTotais->addWidget(gravado);
    rodape->addLayout(colunaTotais, 1);
    rodape->addLayout(botoes);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(linhaFiltro);
    tudo->addLayout(linhaProgresso);
    tudo->addWidget(tabela, 1);
    tudo->addLayout(rodape);
}

// Hands the connection to a new thread and connects its end to the window. The options are copied
// into the thread's function, because the caller's reference may be gone before the work is.
void JanelaPrevia::inicia(std::unique_ptr<dados::ConexaoPg> conexao, const OpcoesMesclagem& opcoes)
{
    // The worker holds only the shared state: a closed window leaves it to finish its statement and drop the rest.
    estado_->conexao = std::move(conexao);
    std::shared_ptr<Estado> estado = estado_;
    QThread* trabalho = QThread::create([estado, opcoes] {
        execucao::Pedido pedido;
        pedido.trabalho = execucao::Trabalho::Previa;
        pedido.leitor = textos::Leitor::Janela;
        pedido.opcoes = opcoes;
        execucao::Frente frente;
        // Called on the worker's thread, so it touches no widget and just stores values for
        // acompanha() to pick up. Its return value tells the run whether to continue: false once
        // the window has been destroyed.
        frente.andamentoPrevia = [&](int feitos, int total, const QString& passo) {
            estado->total = total;
            estado->feitos = feitos;
            {
                // A QString cannot be written and read by two threads at once, unlike the atomic
                // counters above; the lock is held for this assignment alone.
                QMutexLocker trava(&estado->mutex);
                estado->etapa = passo;
            }
            return !estado->cancelado.load();
        };
        execucao::Execucao execucao(pedido);
        execucao::Desfecho desfecho = execucao.roda(*estado->conexao, frente);
        {
            // Three outcomes: a completed run leaves `previa`, an interrupted one leaves nothing,
            // and the others leave the reason in `falha`, which is what termina() goes by.
            QMutexLocker trava(&estado->mutex);
            if (desfecho.fim == execucao::Fim::Concluida)
                estado->previa = std::move(desfecho.previa);
            else if (desfecho.fim != execucao::Fim::Interrompida)
                estado->falha = desfecho.falha;
        }
        // Released here, on the thread that used it, instead of staying open for as long as the
        // window keeps the state.
        estado->conexao.reset();
    });
    // The signal is emitted from the worker's thread while the window lives in another, so Qt
    // queues termina() to run on the window's thread. If the window is destroyed first, the
    // connection goes with it and termina() is not called.
    connect(trabalho, &QThread::finished, this, &JanelaPrevia::termina);
    // The thread object has no parent: destroying the window does not destroy a running QThread,
    // which Qt treats as fatal. It is deleted once it has finished.
    connect(trabalho, &QThread::finished, trabalho, &QObject::deleteLater);
    relogio_ = new QTimer(this);
    connect(relogio_, &QTimer::timeout, this, &JanelaPrevia::acompanha);
    // Ten looks a second at the shared state, independent of how often the worker reports.
    relogio_->start(100);
    trabalho->start();
}

// Raises the flag without waiting for the thread, so the window goes at once; the worker sees it
// at its next progress report and still has its own reference to the state. Hiding the dialog does
// not raise it.
JanelaPrevia::~JanelaPrevia() { estado_->cancelado = true; }

// Rows and columns here are the proxy's, not those of ModeloPrevia.
QAbstractItemModel* JanelaPrevia::modelo() const { return filtrado_; }

void JanelaPrevia::acompanha()
{
    const int total = estado_->total;
    // No report yet: the busy bar and the initial text stay.
    if (total == 0)
        return;
    // With 2 of 8 steps done, the range becomes 0 to 8 and the bar stands at a quarter.
    progresso->setRange(0, total);
    progresso->setValue(estado_->feitos);
    QMutexLocker trava(&estado_->mutex);
    etapa->setText(QStringLiteral("Lido: %1").arg(estado_->etapa));
}

// Runs on the window's thread after the worker has ended, and emits `terminou` on success and
// failure alike, so listeners have to ask concluida() which it was.
void JanelaPrevia::termina()
{
    // Stopped first, so that no later tick writes progress over the final message.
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
    // On failure the label stays visible with the reason, the table stays empty and saving stays
    // disabled.
    if (!concluida_) {
        etapa->setText(QStringLiteral("A prévia falhou: ") + falha);
        etapa->setWordWrap(true);
        emit terminou();
        return;
    }
    etapa->hide();
    // The model is filled before the columns are measured, and concluida_ is already true by now,
    // without which mostraTotais() would do nothing.
    modelo_->define(previa_);
    ajustaColunas();
    mostraTotais();
    salvar->setEnabled(true);
    emit terminou();
}

// Called once with the empty table, to fit the headers, and again when the rows are in.
void JanelaPrevia::ajustaColunas()
{
    tabela->resizeColumnsToContents();
    const QFontMetrics medida = tabela->horizontalHeader()->fontMetrics();
    for (int c = 0; c < modelo_->columnCount(); ++c) {
        // The header whole (with room for the sort arrow); a long description no wider than a third of the window.
        const int cabecalho = medida.horizontalAdvance(modelo_->headerData(c, Qt::Horizontal).toString()) + 28;
        // The wider of content and header, as resizeColumnsToContents() alone leaves no guaranteed
        // room for the arrow.
        int largura = std::max(tabela->columnWidth(c), cabecalho);
        // At the initial width of 980 the limit is 326: a description needing 900 gets 326, one
        // needing 200 keeps 200 if its header fits, and a header wider than 326 raises the limit
        // to its own width.
        if (c == Descricao || c == DescricoesSaem)
            largura = std::min(largura, std::max(cabecalho, width() / 3));
        tabela->setColumnWidth(c, largura);
    }
}

// Refreshes the counter and the totals after the reading ends and after each change of filter.
void JanelaPrevia::mostraTotais()
{
    if (!concluida_)
        return;
    const int mostrados = GruposMostrados(*filtrado_);
    const int todos = int(previa_.grupos.size());
    contagem->setText(QStringLiteral("%1 de %2")
                          .arg(textos::Numero(mostrados), textos::Quantos(todos, QStringLiteral("grupo"), QStringLiteral("grupos"))));
    QString texto;
    // Three headings: no groups at all, a filter hiding some, or all shown. The test compares
    // groups, so hiding just products listed apart still counts as showing everything.
    if (previa_.grupos.isEmpty())
        texto = QStringLiteral("Nenhum grupo com duplicados (%1): uma execução não mesclaria nenhum produto.\n").arg(opcoes_);
    else if (mostrados < todos)
        texto = (mostrados == 1 ? QStringLiteral("Totais do único grupo que o filtro mostra (%1)").arg(opcoes_)
                                : QStringLiteral("Totais dos %1 grupos que o filtro mostra (%2)").arg(textos::Numero(mostrados), opcoes_))
            + QStringLiteral("; códigos de barras examinados e filtros alterados: os da loja toda:\n");
    else
        texto = QStringLiteral("Totais de todos os grupos (%1):\n").arg(opcoes_);
    // Recomputes the totals only when some group is hidden; otherwise the preview's own figures
    // are used.
    totais->setText(texto + TotaisPrevia(mostrados < todos ? Filtrada(previa_, *filtrado_, previa_.grupos) : previa_));
}

Previa JanelaPrevia::mostrada() const
{
    Previa p = Filtrada(previa_, *filtrado_, previa_.grupos);
    // A placeholder barcode goes with its products when the filter shows any of them.
    QSet<QString> codbars;
    // Collects the barcodes of the visible rows that are not groups. A placeholder barcode with
    // three products, one of them visible, is then kept with all three.
    for (int r = 0; r < filtrado_->rowCount(); ++r)
        if (GrupoDaLinha(*filtrado_, r) < 0)
            codbars << filtrado_->index(r, Codbar).data().toString();
    p.genericos.removeIf([&](const GenericoPrevia& g) { return !codbars.contains(g.codbar); });
    return p;
}

// Builds the report in memory and then writes it; returns true only after the commit. `erro` may
// be null, in which case the reason is dropped.
bool JanelaPrevia::salva(const QString& arquivo, QString* erro, bool soMostrados) const
{
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failure
    // midway leaves an existing report as it was.
    QSaveFile f(arquivo);
    // An exception while composing the report becomes a false return with its message, as a failed
    // write does.
    try {
        const Previa p = soMostrados ? mostrada() : previa_;
        const QByteArray conteudo
            = EhPlanilha(arquivo) ? PlanilhaPrevia(p, codbar_, soMostrados ? filtro->text() : QString()) : CsvPrevia(p);
        // The conditions run in order and stop at the first failure; without commit() the target
        // is left untouched.
        if (f.open(QIODevice::WriteOnly) && f.write(conteudo) >= 0 && f.commit())
            return true;
        if (erro)
            *erro = f.errorString();
    } catch (const std::exception& e) {
        if (erro)
            *erro = QString::fromUtf8(e.what());
    }
    return false;
}

// Falls back to the home folder when the system names no documents folder or the one named does
// not exist.
QString JanelaPrevia::pastaInicial()
{
    const QString documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documentos.isEmpty() || !QDir(documentos).exists() ? QDir::homePath() : documentos;
}

void JanelaPrevia::salvarClick()
{
    // What is written follows what the table shows, or the technician says which.
    const int mostrados = GruposMostrados(*filtrado_);
    const int todos = int(previa_.grupos.size());
    bool soMostrados = false;
    // Compares rows, not groups, so the question also comes up when the filter hides nothing but
    // products listed apart.
    if (filtrado_->rowCount() < modelo_->rowCount()) {
        QMessageBox pergunta(QMessageBox::Question, windowTitle(),
                             QStringLiteral("O filtro mostra %1 de %2. O que gravar?")
                                 .arg(textos::Numero(mostrados), textos::Quantos(todos, QStringLiteral("grupo"), QStringLiteral("grupos"))),
                             QMessageBox::Cancel, this);
        QPushButton* soEstes = pergunta.addButton(mostrados == 1 ? QStringLiteral("Só o grupo mostrado")
                                                                 : QStringLiteral("Só os %1 mostrados").arg(textos::Numero(mostrados)),
                                                  QMessageBox::AcceptRole);
        QPushButton* tudo = pergunta.addButton(QStringLiteral("Todos os %1").arg(textos::Numero(todos)), QMessageBox::AcceptRole);
        pergunta.setDefaultButton(soEstes);
        pergunta.exec();
        // Cancel, Escape and the close box end up here: nothing is written.
        if (pergunta.clickedButton() != soEstes && pergunta.clickedButton() != tudo)
            return;
        soMostrados = pergunta.clickedButton() == soEstes;
    }
    const QString planilha = QStringLiteral("Planilha do Excel (*.xlsx)");
    const QString csv = QStringLiteral("CSV separado por ponto e vírgula, para scripts (*.csv)");
    // Preset to the workbook, then set by the dialog to the file type the user picked.
    QString escolhido = planilha;
    QString arquivo = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar a prévia"),
                                                   QDir(pastaInicial()).filePath(QStringLiteral("previa.xlsx")),
                                                   planilha + QStringLiteral(";;") + csv, &escolhido);
    if (arquivo.isEmpty())
        return;
    // A name without an extension takes that of the chosen type: "previa" with CSV selected
    // becomes "previa.csv". An extension typed by the user stays, and salva() goes by the name,
    // not by the type chosen.
    if (QFileInfo(arquivo).suffix().isEmpty())
        arquivo += escolhido == csv ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    QString erro;
    // On failure the label of the last successful save is left as it was.
    if (!salva(arquivo, &erro, soMostrados)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Não foi possível gravar %1:\n%2").arg(arquivo, erro));
        return;
    }
    // The number reported follows the choice made above: the groups shown or the whole preview.
    const int gravados = soMostrados ? mostrados : todos;
    gravado->setText(QStringLiteral("Prévia gravada em %1 (%2)")
                         .arg(QDir::toNativeSeparators(arquivo),
                              soMostrados ? textos::Quantos(gravados, QStringLiteral("grupo que o filtro mostra"),
                                                            QStringLiteral("grupos que o filtro mostra"))
                                          : textos::Quantos(gravados, QStringLiteral("grupo"), QStringLiteral("grupos"))));
}
