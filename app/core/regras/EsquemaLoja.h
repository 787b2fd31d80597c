#pragma once

#include "app/core/dados/Dados.h"

namespace regras {

// The store's tables are not all in the one schema the connection was pinned to: the role's search_path finds some
// of them in another. The message names which, where, and what to check.
class ErroEsquemaDividido : public dados::ErroBanco {
public:
    using dados::ErroBanco::ErroBanco;
};

// Refuses a store whose tables of the run's list the role's own search_path finds in more than one schema (a copy of
// mercador in a schema before the store's, say): the run would group one schema's products and move another's rows.
void ConfereEsquema(dados::ConexaoPg& c);

} // namespace regras
