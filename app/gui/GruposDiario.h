#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/ListaRodadas.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>

#include <functional>

class QThread;

// The journal's connection worked on a thread of its own, one job after another, so that the history window never
// waits on the server. A job's answer comes back on the thread that asked, and not at all once the queue is gone.
class FilaDiario : public QObject {
public:
    // What a job hands back to the thread that asked for it.
    using Resposta = std::function<void()>;

    explicit FilaDiario(dados::ConexaoPg& conexao);
    // Stops the statement in progress and waits for the thread: the connection serves nothing after.
    ~FilaDiario() override;

    // Runs `trabalho` on the connection once the jobs asked before are done, then its answer here; an error comes back
    // to `falha` as the technician's text of it.
    void pede(std::function<Resposta(dados::ConexaoPg&)> trabalho, std::function<void(const QString&)> falha);
    // A job asked for has not answered yet.
    bool ocupada() const { return pendentes_ > 0; }

private:
    dados::ConexaoPg& c_;
    QThread* thread_;
    QObject* noThread_; // lives on the thread: the jobs are its queued calls
    int pendentes_ = 0;
};

// The merged groups of one run as the history lists them, read a page at a time: the view asks for more when it is
// scrolled to the end, and `pedeMais` fetches the groups after the last one held.
class ModeloGrupos : public QAbstractTableModel {
public:
    enum Coluna { Codbar, Cor, Tamanho, Ficou, Descricao, Apagados, Desfeito };

    explicit ModeloGrupos(QObject* pai);

    // Forgets the groups held; `rodada` is the run the pages to come are of (0: none).
    void reinicia(qint64 rodada);
    // The next page; `fim`: the run has no more groups after it (for the filter asked).
    void acrescenta(const QList<diario::GrupoDiario>& pagina, bool fim);
    // A page asked for is on its way: the view does not ask again meanwhile.
    void pedindo(bool sim) { pedindo_ = sim; }

    qint64 rodada() const { return rodada_; }
    const QList<diario::GrupoDiario>& grupos() const { return grupos_; }
    bool completo() const { return fim_; }
    // Called with the last group's number in the run when the view wants more.
    std::function<void(qint64 depoisDe)> pedeMais;

    int rowCount(const QModelIndex& pai = {}) const override;
    int columnCount(const QModelIndex& pai = {}) const override;
    QVariant data(const QModelIndex& indice, int papel) const override;
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override;
    bool canFetchMore(const QModelIndex& pai) const override;
    void fetchMore(const QModelIndex& pai) override;

private:
    QString texto(const diario::GrupoDiario& g, int coluna) const;

    QList<diario::GrupoDiario> grupos_;
    qint64 rodada_ = 0;
    bool fim_ = true;
    bool pedindo_ = false;
};
