#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/mesclagem/Lote.h"
#include "app/core/mesclagem/Relacoes.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QList>

namespace mesclagem {

// A table outside the run's list whose foreign key restricts the deletion of a product or a price row holds a group
// back: the run does not re-point that table, so deleting the group's duplicates would be refused. Such a group is
// left as it is with the server's own reason, and the batch goes on without it.
class Restricoes {
public:
    Restricoes(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes);

    // Adds to lote.recusas each group of the batch's mapping that such a table refuses, with its "erro:" line.
    void recusa(Lote& lote);

private:
    QString motivo(const TabelaLigada& tabela, qint64 ordem);

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    QList<TabelaLigada> tabelas_; // the restricting ones, found once per run
};

} // namespace mesclagem
