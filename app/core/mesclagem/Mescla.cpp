#include "app/core/mesclagem/Mescla.h"

#include "app/core/diario/Desfaz.h"
#include "app/core/diario/Diario.h"
#include "app/core/diario/Verifica.h"
#include "app/core/mesclagem/MotorMesclagem.h"
#include "app/core/mesclagem/Permissoes.h"
#include "app/core/regras/Regras.h"

#include <memory>

namespace {

// The run's own lock for as long as it goes: an undo of it meanwhile is refused.
class RodadaSegura {
public:
    RodadaSegura(dados::ConexaoPg& conexao, qint64 rodada) : c_(conexao), rodada_(rodada) { mesclagem::SeguraRodada(c_, rodada_); }
    ~RodadaSegura() { mesclagem::SoltaRodada(c_, rodada_); }
    RodadaSegura(const RodadaSegura&) = delete;
    RodadaSegura& operator=(const RodadaSegura&) = delete;

private:
    dados::ConexaoPg& c_;
    const qint64 rodada_;
};

} // namespace

ResumoMesclagem Mescla(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    if (mesclagem::Regras::soBrancos(opcoes.codbar))
        throw dados::ErroBanco(mesclagem::Regras::textoSoBrancos());
    // A table the role may not change would refuse every group, one by one: it is named before anything changes.
    mesclagem::ConfirmaPermissoes(conexao, opcoes);
    // The journal is ready, or its privilege refused, before anything of the store changes.
    std::unique_ptr<mesclagem::Diario> diario;
    std::unique_ptr<RodadaSegura> segura;
    if (opcoes.diario) {
        diario = std::make_unique<mesclagem::Diario>(conexao, opcoes);
        try {
            segura = std::make_unique<RodadaSegura>(conexao, diario->rodada());
        } catch (const std::exception& e) {
            diario->fecha(mesclagem::DesfechoFalhou, QString::fromUtf8(e.what()));
            throw;
        }
        observador.diario(diario->rodada());
    }
    ResumoMesclagem resumo;
    try {
        mesclagem::MotorMesclagem motor(conexao, opcoes, observador, diario.get());
        resumo = motor.roda();
    } catch (const MesclagemInterrompida& e) {
        if (!diario)
            throw;
        diario->fecha(mesclagem::DesfechoCancelada);
        ResumoMesclagem parcial = e.resumo();
        parcial.rodada = diario->rodada();
        throw MesclagemInterrompida(e, parcial);
    } catch (const std::exception& e) {
        if (diario)
            diario->fecha(mesclagem::DesfechoFalhou, QString::fromUtf8(e.what()));
        throw;
    }
    if (diario) {
        diario->fecha(mesclagem::DesfechoConcluida);
        resumo.rodada = diario->rodada();
        try {
            resumo.verificacao = mesclagem::Verifica(conexao, diario->rodada());
        } catch (const dados::ErroAmbiente& e) {
            // Stopped, or the connection lost, after the last group: the run is whole, only the check is missing.
            resumo.verificacao.motivo = e.motivo();
        }
        mesclagem::GravaVerificacao(conexao, diario->rodada(), resumo.verificacao);
    }
    return resumo;
}
