#pragma once

#include "app/core/Dados.h"
#include "app/core/Mesclagem.h"

namespace mesclagem {

// The merge of MesclaPorGrupo, done for `opcoes.tamanhoLote` groups at a time with one set-based statement per
// table: the same final store, the same "erro:" lines in the same order, each group whole or not at all. A batch
// that cannot be done set-based is redone group by group with MesclaGrupo, which also finds the group that stops the run.
ResumoMesclagem MesclaEmLotes(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador);

} // namespace mesclagem
