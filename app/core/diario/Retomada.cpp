#include "app/core/diario/Retomada.h"

#include "app/core/diario/Diario.h"
#include "app/core/diario/Esquema.h"
#include "app/core/diario/TabelasDiario.h"

using regras::OpcoesMesclagem;

namespace diario {

UltimaRodada UltimaRodadaConcluida(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    UltimaRodada ultima;
    dados::Comando existe(QStringLiteral("select to_regclass(:rodadas) is not null as existe"));
    existe.valor(QStringLiteral("rodadas"), diario::Rodada);
    if (!conexao.executa(existe).booleano(0, QStringLiteral("existe")))
        return ultima;
    // The latest run only: one that completed before a later one failed or was stopped is not the store's state now.
    // The journal is brought to the present shape first: an older one lacks the later options' columns.
    AtualizaDiario(conexao);
    dados::Comando sql(QStringLiteral(R"(select id,
       desfecho = :concluida and coalesce(codbar, '') = :codbar
   and tirar_cores = :cores and tirar_tamanhos = :tamanhos
   and so_parecidos = :parecidos and codigos_equivalentes = :equivalentes as igual
  from :rodadas
 order by id desc
 limit 1)"));
    sql.trecho(QStringLiteral("rodadas"), diario::Rodada).valor(QStringLiteral("concluida"), DesfechoConcluida);
    sql.valor(QStringLiteral("codbar"), opcoes.codbar).valor(QStringLiteral("cores"), opcoes.tirarCores);
    sql.valor(QStringLiteral("tamanhos"), opcoes.tirarTamanhos).valor(QStringLiteral("parecidos"), opcoes.soParecidos);
    sql.valor(QStringLiteral("equivalentes"), opcoes.codigosEquivalentes);
    const dados::Resultado r = conexao.executa(sql);
    if (r.linhas() == 0)
        return ultima;
    ultima.rodada = r.inteiro(0, QStringLiteral("id"));
    ultima.concluida = r.booleano(0, QStringLiteral("igual"));
    return ultima;
}

} // namespace diario
