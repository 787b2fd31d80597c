#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QString>

#include <functional>

// The undo of a journalled run, or of one barcode's groups in it.
namespace mesclagem {

// Why a group was left as it is: what happened to the store since the run, or the server's refusal.
struct Recusa {
    enum class Motivo {
        SobreviventeApagado, // the survivor was deleted since
        SobreviventeMudouCodbar, // the survivor's barcode changed since (`detalhe`: the barcode now)
        CodigoReusado, // a deleted product's code is used again (`detalhe`: the codes)
        LinhasMudaram, // re-pointed rows no longer point at the survivor (`detalhe`: the table)
        BancoRecusou, // a trigger, a constraint or a privilege of the store refused (`detalhe`: the server's words)
    };
    QString codbar;
    qint64 ordem = 0; // the group's number in the run
    Motivo motivo = Motivo::BancoRecusou;
    QString detalhe;
    qint64 sobrevivente = 0;
    qint64 faltam = 0; // LinhasMudaram: rows gone of `esperadas`
    qint64 esperadas = 0;
};

struct ResultadoDesfazer {
    qint64 rodada = 0;
    QString codbar; // the one group asked for; empty: the whole run
    int desfeitos = 0; // merged groups (with duplicates) undone now
    int jaDesfeitos = 0; // merged groups found undone already
    QList<Recusa> recusados; // one per group left as it is
    ResultadoVerificacao verificacao; // the check after the undo
};

// Undoes run `rodada` (groups in reverse order), or only its groups of barcode `codbar`. Each group in a transaction
// of its own; a group in conflict with what happened since is left as it is and reported. `andamento` hears of each
// group done, for a gauge. Throws ErroBanco when the run (or the barcode in it) is not in the journal.
ResultadoDesfazer Desfaz(dados::ConexaoPg& conexao, qint64 rodada, const QString& codbar,
                         const std::function<void(int feitos, int total)>& andamento = {});

} // namespace mesclagem
