#include "app/core/diario/Retomada.h"

#include "app/core/diario/Diario.h"
#include "app/core/diario/TabelasDiario.h"

namespace mesclagem {

UltimaRodada UltimaRodadaConcluida(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    UltimaRodada ultima;
    if (!conexao.executa(QStringLiteral("select to_regclass($1) is not null as existe"), {diario::Rodada})
             .booleano(0, QStringLiteral("existe")))
        return ultima;
    // The latest run only: one that completed before a later one failed or was stopped is not the store's state now.
    const dados::Resultado r = conexao.executa(
        QStringLiteral("select id, desfecho = $1 and coalesce(codbar, '') = $2 and tirar_cores = $3 and tirar_tamanhos = $4"
                       " as igual from %1 order by id desc limit 1")
            .arg(diario::Rodada),
        {DesfechoConcluida, opcoes.codbar, opcoes.tirarCores, opcoes.tirarTamanhos});
    if (r.linhas() == 0)
        return ultima;
    ultima.rodada = r.inteiro(0, QStringLiteral("id"));
    ultima.concluida = r.booleano(0, QStringLiteral("igual"));
    return ultima;
}

} // namespace mesclagem
