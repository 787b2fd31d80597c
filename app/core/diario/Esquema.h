#pragma once

#include "app/core/dados/Dados.h"

#include <QString>

// The journal's tables in the store's own schema `mesclagem`, so that the journal goes wherever the store's backups
// go: their creation, the version check, and the conversion of a journal kept by an older tool.
namespace diario {

// The role may not create or write the journal. Raised before anything of the store changes.
class ErroSemDiario : public dados::ErroBanco {
public:
    using dados::ErroBanco::ErroBanco;
};

// Creates the journal's schema and tables if they are missing (or converts an older shape) and checks that the role
// may write them; throws ErroSemDiario, naming the missing privilege, when it may not.
void PreparaDiario(dados::ConexaoPg& conexao);
// Whether the database has a journal at all (nothing is created; a journal of an older shape is converted).
bool ExisteDiario(dados::ConexaoPg& conexao);
// Converts a journal of an older shape; throws ErroSemDiario when the role may not.
void AtualizaDiario(dados::ConexaoPg& conexao);

// The text of ErroSemDiario for a missing privilege: `falta` says which, `servidor` is the server's own words (or empty).
QString TextoSemPrivilegio(const QString& banco, const QString& usuario, const QString& falta, const QString& servidor);

} // namespace diario
