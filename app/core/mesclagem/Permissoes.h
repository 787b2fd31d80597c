#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Regras.h"

namespace mesclagem {

// The role lacks privileges the run needs on the store's tables. Its message is the technician's whole text: what is
// missing, table by table, and the GRANTs to ask for.
class ErroSemPermissao : public dados::ErroPrivilegio {
public:
    using dados::ErroPrivilegio::ErroPrivilegio;
};

// Throws ErroSemPermissao, before anything changes, where the role may not read, re-point, lock or delete what a run
// with `opcoes` does on a table the store has, the tables a foreign key reaches from the products and price rows
// included. A missing table is the run's own business (its "erro:" lines).
void ConfirmaPermissoes(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);
// The same for the preview, which only reads: the products, and codmer of the item and price tables. The tables
// outside the list it leaves out where it may not read them.
void ConfirmaLeitura(dados::ConexaoPg& conexao);

} // namespace mesclagem
