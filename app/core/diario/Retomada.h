#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"

// Whether a store's work is already done: the last run its journal holds finished whole with the same options. A
// chain of stores run again after a stop goes on from the stores that did not finish.
namespace diario {

struct UltimaRodada {
    qint64 rodada = 0; // 0: the journal holds no run (or there is no journal)
    bool concluida = false; // it finished whole ("concluída") with the options asked for now
};

// Reads only; a store without journal answers an empty one.
UltimaRodada UltimaRodadaConcluida(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);

} // namespace diario
