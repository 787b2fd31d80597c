#include "app/core/execucao/Execucao.h"

#include "app/core/diario/Diario.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/regras/EsquemaLoja.h"
#include "app/core/textos/Diagnostico.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

using dados::AbreConexao;
using dados::AbreConexaoBanco;
using dados::PedeSenha;
using dados::UsuarioBanco;
using mesclagem::Mescla;
using mesclagem::PreviaInterrompida;
using mesclagem::Previsualiza;
using regras::AchadoVerificacao;
using regras::MesclagemInterrompida;
using regras::ObservadorMesclagem;
using regras::OpcoesMesclagem;
using regras::ResultadoVerificacao;
using regras::ResumoMesclagem;

namespace execucao {

namespace {

ResumoMesclagem Simula(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    // Each batch does and reports exactly what a real one would, then is rolled back on its own: a transaction around
    // the whole run would hold every table it locked until the end, and a sale would wait seconds where a run makes
    // it wait a fraction. Nothing is journalled: a dry run leaves no journal.
    OpcoesMesclagem simulada = opcoes;
    simulada.diario = false;
    simulada.desfazCadaLote = true;
    return Mescla(conexao, simulada, observador);
}

} // namespace

std::unique_ptr<dados::ConexaoPg> Conecta(const Pedido& pedido, const PedeSenha& pedeSenha)
{
    std::unique_ptr<dados::ConexaoPg> c = pedido.banco.database.isEmpty() ? AbreConexao(pedido.local, pedeSenha, pedido.usuario)
                                                                          : AbreConexaoBanco(pedido.banco, pedeSenha, pedido.usuario);
    regras::ConfereEsquema(*c);
    return c;
}

std::unique_ptr<dados::ConexaoPg> AbreLoja(const QString& local, const PedeSenha& pedeSenha)
{
    Pedido pedido;
    pedido.local = local;
    return Conecta(pedido, pedeSenha);
}

Execucao::Execucao(const Pedido& pedido) : pedido_(pedido)
{
    if (pedido_.trabalho != Trabalho::Mesclagem)
        return;
    DadosExecucao dados;
    dados.programa = pedido_.programa;
    dados.simulacao = pedido_.simulacao;
    dados.local = pedido_.local;
    dados.banco = pedido_.banco;
    dados.usuario = pedido_.usuario.isEmpty() ? UsuarioBanco() : pedido_.usuario;
    dados.opcoes = pedido_.opcoes;
    registro_ = std::make_unique<RegistroExecucao>(dados);
}

Desfecho Execucao::roda(const Frente& frente)
{
    Desfecho desfecho;
    std::unique_ptr<dados::ConexaoPg> conexao;
    protege(desfecho, [&] {
        conexao = std::move(aberta_);
        // The questions may have been up for long: a connection the server has dropped meanwhile is opened again.
        if (conexao) {
            try {
                conexao->executa(QStringLiteral("select 1"));
            } catch (const dados::ErroConexaoPerdida&) {
                conexao.reset();
            }
        }
        if (!conexao)
            conexao = Conecta(pedido_, frente.pedeSenha);
        if (registro_) {
            registro_->conectado(*conexao);
            // Every statement of the run with its time, for whoever maintains the tool.
            if (qEnvironmentVariableIsSet("MESCLAR_REGISTRAR_SQL"))
                conexao->registraComandos([r = registro_.get()](const QString& sql, qint64 us, bool erro) { r->comando(sql, us, erro); });
        }
        if (frente.conexao)
            frente.conexao(conexao.get());
        trabalha(*conexao, frente, desfecho);
    });
    // The front lets go of the connection before it closes.
    if (frente.conexao)
        frente.conexao(nullptr);
    return desfecho;
}

Desfecho Execucao::roda(dados::ConexaoPg& conexao, const Frente& frente)
{
    Desfecho desfecho;
    protege(desfecho, [&] { trabalha(conexao, frente, desfecho); });
    return desfecho;
}

void Execucao::trabalha(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho)
{
    switch (pedido_.trabalho) {
    case Trabalho::Mesclagem:
        mescla(conexao, frente, desfecho);
        break;
    case Trabalho::Previa:
        desfecho.previa = Previsualiza(conexao, pedido_.opcoes, frente.andamentoPrevia);
        break;
    case Trabalho::Desfazer:
        desfaz(conexao, frente, desfecho);
        break;
    case Trabalho::ListaDiario:
        desfecho.rodadas = diario::ListaRodadas(conexao);
        break;
    }
}

void Execucao::mescla(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho)
{
    ObservadorRegistrado observador(*frente.observador, *registro_, pedido_.relatorio ? &desfecho.grupos : nullptr);
    relogio_.start();
    try {
        desfecho.resumo = pedido_.simulacao ? Simula(conexao, pedido_.opcoes, observador) : Mescla(conexao, pedido_.opcoes, observador);
    } catch (const MesclagemInterrompida& e) {
        // What a stopped run committed is counted as a finished run's is, so that its summary has the same lines.
        ResumoMesclagem resumo = e.resumo();
        if (resumo.rodada > 0)
            contaNoDiario(conexao, resumo, true);
        throw MesclagemInterrompida(e, resumo);
    }
    desfecho.ms = relogio_.elapsed();
    if (desfecho.resumo.rodada > 0)
        contaNoDiario(conexao, desfecho.resumo);
    registro_->concluida(desfecho.resumo, desfecho.ms);
    desfecho.saida = ProblemaNaVerificacao(desfecho.resumo.verificacao, !pedido_.simulacao && desfecho.resumo.rodada > 0)
        ? VerificacaoComProblema
        : desfecho.resumo.gruposRecusados > 0 ? GruposRecusados
                                              : Concluida;
}

bool ProblemaNaVerificacao(const ResultadoVerificacao& v, bool esperada)
{
    if (!v.feita)
        return esperada;
    return std::any_of(v.achados.begin(), v.achados.end(),
                       [](const AchadoVerificacao& a) { return !a.foraDaLista && (a.orfas > 0 || a.faltam > 0 || a.naoVoltaram > 0); });
}

// The engine does not count the price rows and filters per batch; the journal holds them. A count that fails costs
// the summary its two lines, never the run.
void Execucao::contaNoDiario(dados::ConexaoPg& conexao, ResumoMesclagem& resumo, bool aposParada)
{
    try {
        const diario::ContagemRodada c = diario::ContaRodada(conexao, resumo.rodada, aposParada);
        resumo.precos = c.precos;
        resumo.filtros = c.filtros;
    } catch (const std::exception&) {
        // A stop asked for now comes after the run: the run is done all the same.
    }
}

// A dry run undoes chunk by chunk as a real one, each chunk rolled back, so it meets the same conflicts a real undo
// would without holding the store for its whole length.
void Execucao::desfaz(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho)
{
    desfecho.desfeito
        = diario::Desfaz(conexao, pedido_.rodada, pedido_.opcoes.codbar, frente.andamentoDesfazer, pedido_.simulacao, frente.pararDesfazer);
    if (desfecho.desfeito.interrompido) {
        desfecho.fim = Fim::Interrompida;
        desfecho.saida = Interrompida;
        return;
    }
    desfecho.saida = ProblemaNaVerificacao(desfecho.desfeito.verificacao, !pedido_.simulacao) ? VerificacaoComProblema
        : desfecho.desfeito.recusados.isEmpty()                                               ? Concluida
                                                                                              : GruposRecusados;
}

void Execucao::protege(Desfecho& desfecho, const std::function<void()>& passo)
{
    const textos::diagnostico::Origem origem{!pedido_.banco.database.isEmpty(), pedido_.banco.porta, pedido_.leitor};
    try {
        passo();
    } catch (const MesclagemInterrompida& e) {
        desfecho.fim = Fim::Interrompida;
        desfecho.saida = Interrompida;
        desfecho.resumo = e.resumo();
        desfecho.ms = relogio_.isValid() ? relogio_.elapsed() : -1;
        if (registro_)
            registro_->interrompida(e.resumo(), desfecho.ms);
    } catch (const PreviaInterrompida&) {
        desfecho.fim = Fim::Interrompida;
        desfecho.saida = Interrompida;
    } catch (const dados::ErroInterrompido& e) {
        // An undo stopped between groups: those done stay done. A merge stops through MesclagemInterrompida only.
        falhou(desfecho, pedido_.trabalho == Trabalho::Desfazer ? Fim::Interrompida : Fim::Falhou, textos::diagnostico::Texto(e, origem));
    } catch (const diario::ErroSemDiario& e) {
        falhou(desfecho, Fim::SemDiario, textos::diagnostico::Texto(e, origem));
    } catch (const std::exception& e) {
        if (const auto* banco = dynamic_cast<const dados::ErroBanco*>(&e); banco && registro_ && !banco->comando().isEmpty())
            registro_->comandoQueFalhou(banco->comando());
        falhou(desfecho, Fim::Falhou, textos::diagnostico::Texto(e, origem));
    } catch (...) {
        falhou(desfecho, Fim::Falhou, QStringLiteral("Erro desconhecido."));
    }
}

void Execucao::falhou(Desfecho& desfecho, Fim fim, const QString& texto)
{
    desfecho.fim = fim;
    desfecho.saida = fim == Fim::Interrompida ? Interrompida : Falhou;
    desfecho.falha = texto;
    if (registro_)
        registro_->falhou(texto);
}

} // namespace execucao
