#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>

// Where one store of a chain has got to; written by its worker thread, read by the progress display.
struct AndamentoLoja {
    QString rotulo;
    std::atomic<bool> rodando{false};
    std::atomic<bool> terminada{false};
    std::atomic<int> feitos{0};
    std::atomic<int> total{-1}; // negative until the store has counted its groups
    std::atomic<int> mesclados{0}; // groups with duplicates committed
    std::atomic<int> recusados{0}; // groups a table refused
};

// A chain's progress on standard error: on a terminal, one line per running store and a total line, redrawn in place;
// otherwise a line as each store starts and ends and a total line now and then. Lines meant for standard output
// ("erro:" lines, each store's outcome) go through it, so that they never land inside the redrawn block.
class ProgressoFrota {
public:
    explicit ProgressoFrota(std::deque<AndamentoLoja>& lojas);
    // From the main thread, about ten times a second.
    void desenha();
    // From any thread: a line for standard output (true) or standard error.
    void escreve(const QString& texto, bool saida);
    // Stops drawing while a worker asks a question on the terminal, and starts again.
    void suspende(bool suspenso);
    void termina();
    bool terminal() const { return terminal_; }

private:
    void apaga();
    QStringList bloco() const;
    QString total() const;

    std::deque<AndamentoLoja>& lojas_;
    const bool terminal_;
    std::mutex vez_;
    int linhasNaTela_ = 0;
    bool suspenso_ = false;
    QElapsedTimer relogio_;
    qint64 ultimaLinha_ = 0;
};

// One store's run as its observer: the counts for the display, the "erro:" lines under the store's label.
class ObservadorLoja : public regras::ObservadorMesclagem {
public:
    ObservadorLoja(AndamentoLoja& andamento, ProgressoFrota& progresso) : a_(andamento), progresso_(progresso) {}
    void inicio(int totalGrupos) override { a_.total.store(totalGrupos); }
    void grupo(int ordem, const QString&) override { a_.feitos.store(ordem); }
    void erro(const QString& linha) override;
    bool querDetalhes() const override { return true; }
    void grupoGravado(const regras::GrupoGravado& grupo) override { ++(grupo.recusado ? a_.recusados : a_.mesclados); }

private:
    AndamentoLoja& a_;
    ProgressoFrota& progresso_;
};
