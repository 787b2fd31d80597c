/*
 * Runs a merge through MotorMesclagem once the barcode filter is accepted, and lists the item
 * tables MesclaEmLotes re-points.
 */
#include "app/core/Mesclagem.h"

#include "app/core/MotorMesclagem.h"

const QStringList& TabelasItens()
{
    // Order matters: MesclaEmLotes keeps its re-pointed row counts by position in this list.
    static const QStringList tabelas = {
        QStringLiteral("ItePedSa"), QStringLiteral("ItePedEn"), QStringLiteral("IteDev"), QStringLiteral("IteDevCo"),
        QStringLiteral("IteDifEs"), QStringLiteral("IteTroDe"), QStringLiteral("IteVenCo"), QStringLiteral("MerCodBar"),
    };
    return tabelas;
}

ResumoMesclagem Mescla(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    if (mesclagem::Regras::soBrancos(opcoes.codbar))
        throw dados::ErroBanco(mesclagem::Regras::textoSoBrancos());
    // Its destructor drops the temporary tables, even when roda throws.
    mesclagem::MotorMesclagem motor(conexao, opcoes, observador);
    return motor.roda();
}
