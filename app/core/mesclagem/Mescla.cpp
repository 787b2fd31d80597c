#include "app/core/mesclagem/Mescla.h"

#include "app/core/diario/Desfaz.h"
#include "app/core/diario/Diario.h"
#include "app/core/diario/Verifica.h"
#include "app/core/mesclagem/MotorMesclagem.h"
#include "app/core/mesclagem/Permissoes.h"
#include "app/core/mesclagem/Relacoes.h"
#include "app/core/regras/Regras.h"

#include <memory>

using regras::MesclagemInterrompida;
using regras::ObservadorMesclagem;
using regras::OpcoesMesclagem;
using regras::Regras;
using regras::ResumoMesclagem;

namespace mesclagem {

namespace {

// The run's own lock for as long as it goes: an undo of it meanwhile is refused.
class RodadaSegura {
public:
    RodadaSegura(dados::ConexaoPg& conexao, qint64 rodada) : c_(conexao), rodada_(rodada) { diario::SeguraRodada(c_, rodada_); }
    ~RodadaSegura() { diario::SoltaRodada(c_, rodada_); }
    RodadaSegura(const RodadaSegura&) = delete;
    RodadaSegura& operator=(const RodadaSegura&) = delete;

private:
    dados::ConexaoPg& c_;
    const qint64 rodada_;
};

} // namespace

int ContaGenericos(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    if (!opcoes.codbar.isEmpty())
        return 0;
    dados::Comando sql(QStringLiteral("select count(*) as genericos from (:genericos) g"));
    sql.trecho(QStringLiteral("genericos"), regras::Regras::genericos());
    return int(conexao.executa(sql).inteiro(0, QStringLiteral("genericos")));
}

int ContaGenericosSemEspera(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    if (!opcoes.codbar.isEmpty())
        return 0;
    // Rolled back at the end: there is nothing to keep, and the connection may go on to the run.
    dados::Transacao transacao(conexao);
    conexao.executa(QStringLiteral("lock table mercador in access share mode nowait"));
    return ContaGenericos(conexao, opcoes);
}

TrabalhoDaRodada ContaTrabalhoSemEspera(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    using regras::Regras;
    const Regras regras(opcoes);
    dados::Transacao transacao(conexao);
    conexao.executa(QStringLiteral("lock table mercador in access share mode nowait"));
    // The run's own grouping, and its survivor update's test, so that "nothing" here is nothing there.
    dados::Comando sql(QStringLiteral(R"(with g as (:grupos)
select coalesce(sum(g.qua), 0) as produtos,
       count(*) filter (where :comDuplicados) as com_duplicados,
       count(*) filter (where not (:comDuplicados) and :muda) as sem_duplicado
  from g
  join mercador p on p.cod = g.cod)"));
    sql.trecho(QStringLiteral("grupos"), regras.grupos(opcoes.codbar));
    sql.trecho(QStringLiteral("comDuplicados"), Regras::temDuplicados(QStringLiteral("g")));
    sql.trecho(QStringLiteral("muda"), regras.mudaSobrevivente(QStringLiteral("p")));
    const dados::Resultado r = conexao.executa(sql);
    TrabalhoDaRodada t;
    t.produtos = r.inteiro(0, QStringLiteral("produtos"));
    t.comDuplicados = r.inteiro(0, QStringLiteral("com_duplicados"));
    t.semDuplicado = r.inteiro(0, QStringLiteral("sem_duplicado"));
    return t;
}

ResumoMesclagem Mescla(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    if (regras::Regras::soBrancos(opcoes.codbar))
        throw dados::ErroBanco(regras::Regras::textoSoBrancos());
    // A table the role may not change would refuse every group, one by one: it is named before anything changes.
    mesclagem::ConfirmaPermissoes(conexao, opcoes);
    // The journal is ready, or its privilege refused, before anything of the store changes.
    std::unique_ptr<diario::Diario> diario;
    std::unique_ptr<RodadaSegura> segura;
    if (opcoes.diario) {
        diario = std::make_unique<diario::Diario>(conexao, opcoes);
        try {
            segura = std::make_unique<RodadaSegura>(conexao, diario->rodada());
        } catch (const std::exception& e) {
            diario->fecha(diario::DesfechoFalhou, QString::fromUtf8(e.what()));
            throw;
        }
        observador.diario(diario->rodada());
    }
    ResumoMesclagem resumo;
    int genericos = 0;
    try {
        // The first read of mercador, before the engine's grouping, and stopped as that would be.
        try {
            genericos = ContaGenericos(conexao, opcoes);
        } catch (const dados::ErroInterrompido& e) {
            throw MesclagemInterrompida(e, ResumoMesclagem{});
        }
        mesclagem::MotorMesclagem motor(conexao, opcoes, observador, diario.get());
        resumo = motor.roda();
    } catch (const MesclagemInterrompida& e) {
        ResumoMesclagem parcial = e.resumo();
        parcial.genericos = genericos;
        // The check belongs to a whole run; the history says the same of this one (textos::UltimaVerificacao).
        parcial.verificacao.motivo = diario::VerificacaoInterrompida;
        if (diario) {
            diario->fecha(diario::DesfechoCancelada);
            parcial.rodada = diario->rodada();
        }
        throw MesclagemInterrompida(e, parcial);
    } catch (const std::exception& e) {
        if (diario)
            diario->fecha(diario::DesfechoFalhou, QString::fromUtf8(e.what()));
        throw;
    }
    resumo.genericos = genericos;
    if (diario) {
        diario->fecha(diario::DesfechoConcluida);
        resumo.rodada = diario->rodada();
        try {
            resumo.verificacao = diario::Verifica(conexao, diario->rodada());
        } catch (const dados::ErroAmbiente& e) {
            // Stopped, or the connection lost, after the last group: the run is whole, only the check is missing.
            resumo.verificacao.motivo = e.motivo();
        }
        diario::GravaVerificacao(conexao, diario->rodada(), resumo.verificacao);
    }
    return resumo;
}

} // namespace mesclagem
