#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/regras/Mesclagem.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

// The groups of a preview, one row each, then one row for each product it lists apart: those of the placeholder
// barcodes it leaves out, of barcodes that are one GTIN written differently, of a wrong check digit.
class ModeloPrevia : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void define(const mesclagem::Previa& previa);
    int rowCount(const QModelIndex& pai = {}) const override;
    int columnCount(const QModelIndex& pai = {}) const override;
    // Qt::UserRole: the value to sort by (numbers as numbers).
    QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;

private:
    // A product listed apart, as its row shows it.
    struct ProdutoListado {
        QString codbar, cor, tamanho;
        qint64 produto = 0;
        QString descricao;
        QString situacao; // where a group's errors go
        bool fica = false; // it stays as it is: nothing leaves, nothing moves (0 in the counts); otherwise no counts
    };
    QVariant listado(const ProdutoListado& p, int coluna, int papel) const;

    QList<mesclagem::GrupoPrevia> grupos_;
    QList<ProdutoListado> listados_;
};

// The preview in a window of its own: computed on a worker thread with the connection it is given, so the window
// stays responsive and closing it abandons the work.
class JanelaPrevia : public QDialog {
    Q_OBJECT
public:
    JanelaPrevia(std::unique_ptr<dados::ConexaoPg> conexao, const regras::OpcoesMesclagem& opcoes, QWidget* pai = nullptr);
    ~JanelaPrevia() override;

    // What the table shows: filtered and sorted.
    QAbstractItemModel* modelo() const;
    bool concluida() const { return concluida_; }
    const mesclagem::Previa& previa() const { return previa_; }
    // Writes the report, a workbook for a name ending in .xlsx and CSV otherwise; false, with the reason in `erro`,
    // when the file cannot be written.
    // `soMostrados`: only the groups the filter shows.
    bool salva(const QString& arquivo, QString* erro = nullptr, bool soMostrados = false) const;
    // The preview of what the filter shows.
    mesclagem::Previa mostrada() const;
    // Where the save dialog starts: the user's documents folder.
    static QString pastaInicial();

    QLineEdit* filtro;
    QCheckBox* soSuspeitos; // only the groups whose descriptions disagree
    QLabel* contagem; // "N de M grupos": what the filter leaves
    QTableView* tabela;
    QLabel* totais;
    QProgressBar* progresso;
    QLabel* etapa;
    QPushButton* salvar;
    QLabel* gravado; // where the report went

signals:
    void terminou();

private:
    void criaControles();
    void montaLayout();
    // Computes the preview on a worker thread that owns `conexao`.
    void inicia(std::unique_ptr<dados::ConexaoPg> conexao, const regras::OpcoesMesclagem& opcoes);
    void acompanha();
    void termina();
    void salvarClick();
    void ajustaColunas();
    // The totals of the groups shown, saying whether they follow the filter.
    void mostraTotais();

protected:
    void showEvent(QShowEvent* evento) override;

private:
    struct Estado;
    std::shared_ptr<Estado> estado_;
    ModeloPrevia* modelo_;
    QSortFilterProxyModel* filtrado_;
    QTimer* relogio_;
    mesclagem::Previa previa_;
    bool concluida_ = false;
    bool posicionada_ = false;
    QString codbar_;
    QString opcoes_; // the run's options in words, for the totals' heading
};
