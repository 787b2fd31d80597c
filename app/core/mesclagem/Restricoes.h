#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/mesclagem/Lote.h"
#include "app/core/mesclagem/Relacoes.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QList>

namespace mesclagem {

// A foreign key that restricts the deletion of a product or a price row, through a column the run does not re-point,
// holds a group back: deleting the group's duplicates would be refused. So does one that would delete products along
// with them (a product pointing at a duplicate, on delete cascade). Such a group is left as it is with the reason
// (the server's own for a restriction), and the batch goes on without it. Rows the batch's own deletion takes (a
// duplicate pointing at another duplicate, a duplicate's price row) hold nothing back.
class Restricoes {
public:
    Restricoes(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes);

    // Adds to lote.recusas each group of the batch's mapping that such a table refuses, with its "erro:" line.
    void recusa(Lote& lote);

private:
    QString motivo(const regras::TabelaLigada& tabela, qint64 ordem);
    QString apagados() const;

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    QList<regras::TabelaLigada> tabelas_; // the refusing ones, found once per run
};

} // namespace mesclagem
