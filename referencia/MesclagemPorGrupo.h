#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"

// The merge told one group at a time, in the plainest statements: each group read, locked, re-pointed table by table,
// deleted and updated in a transaction of its own. Written apart from the program's engine, on purpose, as the
// reference that the engine's final stores and reports are compared against (tests and benchmark).
namespace referencia {

regras::ResumoMesclagem MesclaPorGrupo(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes,
                                       regras::ObservadorMesclagem& observador);

} // namespace referencia
