#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Diario.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "app/core/regras/TamanhoLote.h"

#include <memory>

namespace mesclagem {

class EtapasLote;
class RelacoesTrabalho;
class Repontamento;
struct Lote;

// The merge engine. The run's groups are numbered on the server in a fixed order; they are merged a batch at a time,
// each batch in one transaction with one set-based statement per step. A batch that cannot go through is rolled back
// and split, down to batches of one group, which run the very same steps: there is no second way to merge a group.
class MotorMesclagem {
public:
    // With `diario`, every batch journals what it changes in its own transaction.
    MotorMesclagem(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes, regras::ObservadorMesclagem& observador,
                   const diario::Diario* diario = nullptr);
    ~MotorMesclagem();
    MotorMesclagem(const MotorMesclagem&) = delete;
    MotorMesclagem& operator=(const MotorMesclagem&) = delete;

    regras::ResumoMesclagem roda();

private:
    // What became of a batch that was tried.
    enum class Desfecho { Gravado, Encadeado, Recusado, Bloqueado, Ambiente };

    qint64 agrupa();
    qint64 passa(qint64 primeiro, qint64 total);
    qint64 fimDoLote(qint64 primeiro, qint64 total);
    void processa(qint64 primeiro, qint64 ultimo);
    Desfecho tentaLote(qint64 primeiro, qint64 ultimo);
    void mesclaSozinho(qint64 ordem);
    bool mesclaLote(Lote& lote);
    bool mesclaLoteUmaVez(Lote& lote, bool duasPassadas);
    void relata(const Lote& lote);
    void soma(const Lote& lote);

    dados::ConexaoPg& c_;
    const regras::Regras regras_;
    regras::ObservadorMesclagem& observador_;
    const diario::Diario* diario_;
    const regras::OpcoesMesclagem& opcoes_;
    regras::ResumoMesclagem resumo_;
    // Chosen once the run knows whether the role may create temporary tables; they go last, the relations' own
    // clean-up with them.
    std::unique_ptr<RelacoesTrabalho> relacoes_;
    std::unique_ptr<EtapasLote> etapas_;
    std::unique_ptr<Repontamento> repontamento_;
    regras::TamanhoLote tamanho_;
    // What the run was doing, for the message of a lost connection.
    QString emAndamento_;
    // A batch already waited the full lock wait for a blocker: its parts wait only briefly, so that finding the
    // blocked group costs no second full wait.
    bool esperaCurta_ = false;
    bool loteCheio_ = false; // the batch in hand holds as many groups with duplicates as its size
    int divisoes_ = 0; // times the batch in hand was rolled back and split
    qint64 retidoMs_ = -1; // how long the batch in hand held sales; -1 when it locked no item table
};

} // namespace mesclagem
