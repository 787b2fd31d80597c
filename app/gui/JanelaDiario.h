#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class FilaDiario;
class ModeloDiario;
class ModeloGrupos;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

// The journal of the store's database in a window: the runs, the merged groups of the one selected, and the undo
// of a whole run or of one barcode's groups, as --diario and --desfazer do on the terminal. Once the runs are listed,
// the window's connection is worked on a thread of its own: a run's groups come a page at a time as the list is
// scrolled (filtered by barcode on the server), and an undo runs there too; meanwhile the window takes no input, and
// Escape or the close box offer to stop the undo between two chunks.
class JanelaDiario : public QDialog {
    Q_OBJECT
public:
    // Reads the runs at once; throws the database's error when the journal cannot be read.
    explicit JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QWidget* pai = nullptr);
    // With the runs already read on `conexao` (off the window's thread, by whoever opened it).
    JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, QList<diario::RodadaDiario> lidas, QWidget* pai = nullptr);
    ~JanelaDiario() override;

    // Groups read per page: a screenful many times over, and a fraction of a second's reading.
    static constexpr int GruposPorPagina = 500;

    // An undo is being asked or runs.
    bool desfazendo() const { return desfazendo_; }
    // Something asked of the server has not answered yet (a page of groups, their count, an undo).
    bool carregando() const;

    QLabel* aviso; // what the list holds, or that the database has no journal yet
    QTableView* rodadas;
    QLineEdit* filtro; // a text the barcodes of the groups listed contain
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
    JanelaDiario(std::unique_ptr<dados::ConexaoPg> conexao, std::optional<QList<diario::RodadaDiario>> lidas, QWidget* pai);
    void criaGrupos();
    void criaBotoes();
    void montaLayout();
    void carregaRodadas(std::optional<QList<diario::RodadaDiario>> lidas);
    void mostraRodadas(const QList<diario::RodadaDiario>& rodadas);
    // The groups of the run selected, read again from the journal: `limite` of them first.
    void mostraGrupos();
    void recarregaGrupos(int limite);
    void pedeGrupos(qint64 depoisDe, int limite);
    void recebeGrupos(const QList<diario::GrupoDiario>& pagina, bool fim);
    void contaGrupos();
    void mostraContagem();
    // What a failed reading `leitura` of the groups does, unless a newer one superseded it.
    std::function<void(const QString&)> falhaNaLeitura(quint64 leitura);
    void habilita();
    const diario::RodadaDiario* rodadaAtual() const;
    const diario::GrupoDiario* grupoAtual() const;
    void desfazerExecucaoClick();
    void desfazerGrupoClick();
    // Asks the three questions of an undo, the first one saying what `alvo` is; true when all are answered yes.
    bool confirma(const QString& alvo) const;
    void desfaz(qint64 rodada, const QString& codbar);
    void andamento(int feitos, int total);
    // Written by the worker, shown once it has finished.
    struct Desfazimento {
        diario::ResultadoDesfazer resultado;
        QString falha;
        QList<diario::RodadaDiario> rodadas; // the runs read again after it
        QString falhaRodadas;
    };
    void termina(const Desfazimento& feito);
    // Escape or the close box during an undo: asks whether to stop it after the chunk in hand.
    void perguntaParada();
    // The undo's summary, with room enough for all of its lines.
    void mostraResultado(const QString& texto);

    std::unique_ptr<dados::ConexaoPg> conexao_;
    QLabel* rotuloGrupos_;
    ModeloDiario* modeloRodadas_;
    ModeloGrupos* modeloGrupos_;
    QTimer* esperaFiltro_;
    QList<diario::RodadaDiario> rodadas_;
    QString filtroDosGrupos_; // the filter the groups held were read with
    qint64 encontrados_ = -1; // groups the filter finds in the run (-1: being counted)
    qint64 ordemSelecionada_ = 0; // the group to select again once its page comes
    // Each reading of the groups supersedes the ones before: a page or a count of an older one is dropped.
    std::shared_ptr<std::atomic<quint64>> leitura_;
    bool desfazendo_ = false;
    bool posicionada_ = false;
    // While an undo runs: set to stop it between chunks.
    std::shared_ptr<std::atomic<bool>> parar_;
    bool perguntando_ = false;
    class QSplitter* divisao_ = nullptr;
    // Declared last: destroyed first, it stops and waits for the worker before the connection goes.
    std::unique_ptr<FilaDiario> fila_;
};
