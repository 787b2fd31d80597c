/*
 * Runs database jobs one at a time on a worker thread and holds the rows that such jobs bring back
 * a page at a time. A job receives the connection on the worker and returns a closure, which is
 * queued back to the queue object's own thread and run there. The table model never touches the
 * connection: it asks for rows through a callback and grows when its owner hands it a page.
 */
#include "app/gui/GruposDiario.h"

#include "app/core/textos/Diagnostico.h"

#include <QThread>

using diario::GrupoDiario;

FilaDiario::FilaDiario(dados::ConexaoPg& conexao) : c_(conexao), thread_(new QThread), noThread_(new QObject)
{
    // moveToThread refuses an object that has a parent, so noThread_ is created without one and
    // the destructor deletes it.
    noThread_->moveToThread(thread_);
    thread_->start();
}

FilaDiario::~FilaDiario()
{
    // A job still running is cut short (its transaction rolled back by the server); those queued behind it never start.
    c_.interrompe();
    thread_->quit();
    // Both deletes need the thread finished: a running job still uses the connection, and a
    // QThread must not be destroyed while it runs.
    thread_->wait();
    delete noThread_;
    delete thread_;
}

void FilaDiario::pede(std::function<Resposta(dados::ConexaoPg&)> trabalho, std::function<void(const QString&)> falha)
{
    // Raised here and lowered in the queued answer, both on the asking thread, so the counter
    // needs no lock.
    ++pendentes_;
    QMetaObject::invokeMethod(
        noThread_,
        [this, trabalho = std::move(trabalho), falha = std::move(falha)] {
            Resposta resposta;
            try {
                resposta = trabalho(c_);
            } catch (const std::exception& e) {
                // The text is made on the worker, but `falha` itself runs later on the asking
                // thread, like any answer.
                resposta = [falha, texto = textos::diagnostico::Texto(e, textos::diagnostico::NaJanela())] { falha(texto); };
            }
            // Posted to this object: dropped if it is destroyed first, which waits for this thread.
            QMetaObject::invokeMethod(
                this,
                [this, resposta] {
                    // Lowered even when the job returned an empty answer, and before the answer
                    // runs, so an answer that asks for another job counts only that one.
                    --pendentes_;
                    if (resposta)
                        resposta();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

namespace {

// Same order as the Coluna enum; its size is also the column count.
const QStringList Cabecalho = {
    QStringLiteral("Código de barras"), QStringLiteral("Cor"),
    QStringLiteral("Tamanho"),          QStringLiteral("Ficou"),
    QStringLiteral("Descrição"),        QStringLiteral("Apagados (voltam ao desfazer)"),
    QStringLiteral("Desfeito"),
};

QString Codigos(const QString& lista) { return QString(lista).replace(u',', QStringLiteral(", ")); }

} // namespace

ModeloGrupos::ModeloGrupos(QObject* pai) : QAbstractTableModel(pai) {}

void ModeloGrupos::reinicia(qint64 rodada)
{
    beginResetModel();
    grupos_.clear();
    rodada_ = rodada;
    // Run 0 has no pages, so the model starts complete and canFetchMore stays false.
    fim_ = rodada == 0;
    pedindo_ = false;
    endResetModel();
}

void ModeloGrupos::acrescenta(const QList<GrupoDiario>& pagina, bool fim)
{
    pedindo_ = false;
    fim_ = fim;
    if (pagina.isEmpty())
        return;
    // The last row is inclusive: 200 held plus a page of 50 inserts rows 200 to 249. An empty page
    // would give 199, before the first.
    beginInsertRows({}, int(grupos_.size()), int(grupos_.size() + pagina.size() - 1));
    grupos_ += pagina;
    endInsertRows();
}

int ModeloGrupos::rowCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : int(grupos_.size()); }

int ModeloGrupos::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : int(Cabecalho.size()); }

QString ModeloGrupos::texto(const GrupoDiario& g, int coluna) const
{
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
}

QVariant ModeloGrupos::data(const QModelIndex& indice, int papel) const
{
    if (!indice.isValid() || indice.row() >= grupos_.size())
        return {};
    const GrupoDiario& g = grupos_[indice.row()];
    if (papel == Qt::DisplayRole)
        return texto(g, indice.column());
    if (papel == Qt::TextAlignmentRole && indice.column() == Ficou)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The group's number in the run is for whoever reads the journal's tables.
    if (papel == Qt::ToolTipRole)
        return QStringLiteral("Grupo %1 da execução %2").arg(QString::number(g.ordem), QString::number(rodada_));
    return {};
}

QVariant ModeloGrupos::headerData(int secao, Qt::Orientation orientacao, int papel) const
{
    if (orientacao == Qt::Horizontal && papel == Qt::DisplayRole && secao < Cabecalho.size())
        return Cabecalho[secao];
    return QAbstractTableModel::headerData(secao, orientacao, papel);
}

bool ModeloGrupos::canFetchMore(const QModelIndex& pai) const { return !pai.isValid() && !fim_ && !pedindo_ && pedeMais; }

void ModeloGrupos::fetchMore(const QModelIndex& pai)
{
    if (!canFetchMore(pai))
        return;
    pedindo_ = true;
    // The last `ordem` held is where the next page starts after; 0 asks from the beginning.
    pedeMais(grupos_.isEmpty() ? 0 : grupos_.last().ordem);
}
