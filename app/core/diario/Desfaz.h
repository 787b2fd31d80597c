#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QString>

#include <functional>

// The undo of a journalled run, or of one barcode's groups in it.
namespace diario {

// Why a group was left as it is: what happened to the store since the run, or the server's refusal.
struct Recusa {
    enum class Motivo {
        SobreviventeApagado, // the survivor was deleted since
        SobreviventeMudouCodbar, // the survivor's barcode changed since (`detalhe`: the barcode now)
        CodigoReusado, // a deleted product's code is used again (`detalhe`: the codes)
        LinhasMudaram, // re-pointed rows no longer point at the survivor (`detalhe`: the table)
        SobreviventeEditado, // a column the run wrote on the survivor was changed since (`detalhe`: the column)
        CodigoExtraEditado, // an extra barcode the run added was edited since (`detalhe`: its text now)
        RodadaPosterior, // a later run not undone touched the group's products (`detalhe`: that run's number)
        TabelaDesconhecida, // the journal names a table the tool does not re-point (`detalhe`: the name as written)
        ColunaMudou, // a column of a table without key was dropped or retyped since (`detalhe`: the table, `coluna`)
        BancoRecusou, // a trigger, a constraint or a privilege of the store refused (`detalhe`: the server's words)
    };
    QString codbar = {};
    qint64 ordem = 0; // the group's number in the run
    Motivo motivo = Motivo::BancoRecusou;
    QString detalhe = {};
    qint64 sobrevivente = 0;
    qint64 faltam = 0; // LinhasMudaram: rows gone of `esperadas`
    qint64 esperadas = 0;
    QString coluna = {}; // ColunaMudou: the column
};

struct ResultadoDesfazer {
    qint64 rodada = 0;
    QString codbar; // the one group asked for; empty: the whole run
    int desfeitos = 0; // merged groups (with duplicates) undone now
    int jaDesfeitos = 0; // merged groups found undone already
    int simples = 0; // products without duplicates whose filter, colour or size went back now
    QList<Recusa> recusados; // one per group left as it is
    regras::ResultadoVerificacao verificacao; // the check after the undo
    // Stopped on request between chunks: `lidos` of `total` groups were gone through, each chunk whole; the rest untouched.
    bool interrompido = false;
    int lidos = 0;
    int total = 0;
};

// Undoes run `rodada` (groups in reverse order), or only its groups of barcode `codbar`, a chunk of groups per
// transaction; a group in conflict with what happened since is left as it is and reported. `andamento` hears of each
// chunk done, for a gauge. With `simulacao` each chunk is rolled back instead of committed (no sale waits on the
// whole simulation) and there is no check after it. `parar`, asked before each chunk, stops the undo there when it
// answers true: the chunks done stay done, the connection stays usable, and there is no check. Throws ErroBanco when
// the run (or the barcode in it) is not in the journal or is still going, and ErroPrivilegio at once when the role may
// not change a table.
ResultadoDesfazer Desfaz(dados::ConexaoPg& conexao, qint64 rodada, const QString& codbar,
                         const std::function<void(int feitos, int total)>& andamento = {}, bool simulacao = false,
                         const std::function<bool()>& parar = {});

// A run holds this lock on its connection from its journal row to its end, so that no undo takes it back meanwhile.
// Released when the connection closes, so a run that died is undone as any other.
void SeguraRodada(dados::ConexaoPg& conexao, qint64 rodada);
void SoltaRodada(dados::ConexaoPg& conexao, qint64 rodada) noexcept;

} // namespace diario
