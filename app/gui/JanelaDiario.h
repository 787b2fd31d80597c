#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"

#include <QDialog>

#include <memory>

class ModeloDiario;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QThread;

// The journal of the store's database in a window: the runs, the merged groups of the one selected, and the undo
// of a whole run or of one barcode's groups, as --diario and --desfazer do on the terminal. An undo runs on a worker
// thread with the window's connection; meanwhile the window takes no input and cannot be closed.
class JanelaDiario : public QDialog {
    Q_OBJECT
public:
    // Reads the runs at once; throws the database's error when the journal cannot be read.
    explicit JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QWidget* pai = nullptr);
    ~JanelaDiario() override;

    bool desfazendo() const { return trabalho_ != nullptr; }

    QLabel* aviso; // what the list holds, or that the database has no journal yet
    QTableView* rodadas;
    QTableView* grupos;
    QLabel* situacao; // the undo in progress, or how the last one ended
    QProgressBar* progresso;
    QPlainTextEdit* resultado; // the last undo's summary, refusals and check
    QPushButton* desfazerExecucao;
    QPushButton* desfazerGrupo;
    QPushButton* fechar;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void criaBotoes();
    void montaLayout();
    void carregaRodadas();
    // The groups of the run selected, read again from the journal.
    void mostraGrupos();
    void carregaGrupos();
    void habilita();
    const mesclagem::RodadaDiario* rodadaAtual() const;
    const mesclagem::GrupoDiario* grupoAtual() const;
    void desfazerExecucaoClick();
    void desfazerGrupoClick();
    // Asks the three questions of an undo, the first one saying what `alvo` is; true when all are answered yes.
    bool confirma(const QString& alvo) const;
    void desfaz(qint64 rodada, const QString& codbar);
    void andamento(int feitos, int total);
    void termina();

    std::unique_ptr<dados::ConexaoPg> conexao_;
    QLabel* rotuloGrupos_;
    ModeloDiario* modeloRodadas_;
    ModeloDiario* modeloGrupos_;
    QList<mesclagem::RodadaDiario> rodadas_;
    QList<mesclagem::GrupoDiario> grupos_;
    qint64 rodadaDosGrupos_ = 0;

    // Written by the worker, read once it has finished.
    struct Desfazimento {
        mesclagem::ResultadoDesfazer resultado;
        QString falha;
    };
    Desfazimento feito_;
    QThread* trabalho_ = nullptr;
    bool posicionada_ = false;
};
