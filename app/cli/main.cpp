#include "app/cli/LinhaComando.h"
#include "app/cli/PreviaTerminal.h"
#include "app/cli/ProgressoTerminal.h"
#include "app/cli/Terminal.h"
#include "app/core/dados/ConexaoBanco.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/execucao/RegistroExecucao.h"
#include "app/core/execucao/RelatorioExecucao.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosDiario.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>

#include <atomic>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <signal.h>

namespace {

enum Saida { Concluida = 0, Falhou = 1, UsoIncorreto = 2, Recusada = 3, Interrompida = 4, GruposRecusados = 5 };

const QString NadaAlterado = QStringLiteral("Simulação: nada foi alterado no banco; todas as alterações foram desfeitas.\n");

// What a stopped run committed: the groups written, then the usual summary of them.
QString TextoGravado(const ResumoMesclagem& r, qint64 ms)
{
    return QStringLiteral("Resumo do que foi gravado:\n  grupos gravados: %1 de %2\n").arg(r.gravados).arg(r.grupos)
        + textos::Resumo(r, false, ms).section(u'\n', 1);
}

// The three questions of a merge or an undo, on the terminal; any answer but yes stops. nullopt: the input ended first.
std::optional<bool> Confirma(const QString& titulo, const QStringList& textos)
{
    for (const QString& texto : textos) {
        const std::optional<bool> sim = Terminal::confirma(titulo, texto);
        if (!sim || !*sim)
            return sim;
    }
    return true;
}

// The connection that Ctrl-C and SIGTERM stop; the handler does only what is safe there (interrompe()).
std::atomic<dados::ConexaoPg*> conexaoEmExecucao{nullptr};
static_assert(std::atomic<dados::ConexaoPg*>::is_always_lock_free);

extern "C" void PedeParada(int)
{
    if (dados::ConexaoPg* c = conexaoEmExecucao.load())
        c->interrompe();
}

// Ctrl-C and SIGTERM stop the run cleanly while it lasts (the batch in hand rolls back, the summary is printed);
// outside it they keep their usual effect.
class ParadaPorSinal {
public:
    explicit ParadaPorSinal(dados::ConexaoPg& conexao)
    {
        conexaoEmExecucao.store(&conexao);
        struct sigaction acao = {};
        acao.sa_handler = &PedeParada;
        sigemptyset(&acao.sa_mask);
        acao.sa_flags = SA_RESTART;
        sigaction(SIGINT, &acao, &antigoInt_);
        sigaction(SIGTERM, &acao, &antigoTerm_);
    }
    ~ParadaPorSinal()
    {
        sigaction(SIGINT, &antigoInt_, nullptr);
        sigaction(SIGTERM, &antigoTerm_, nullptr);
        conexaoEmExecucao.store(nullptr);
    }
    ParadaPorSinal(const ParadaPorSinal&) = delete;
    ParadaPorSinal& operator=(const ParadaPorSinal&) = delete;

private:
    struct sigaction antigoInt_ = {};
    struct sigaction antigoTerm_ = {};
};

QString TextoInterrupcao(const ResumoMesclagem& r, bool simulacao)
{
    if (simulacao)
        return QStringLiteral("Simulação interrompida a pedido.\n");
    QString texto = QStringLiteral("Mesclagem interrompida a pedido: %1 de %2 grupos gravados").arg(r.gravados).arg(r.grupos);
    if (r.gravados < r.grupos)
        texto += QStringLiteral("; parou no grupo %1, que ficou como estava").arg(r.gravados + 1);
    return texto + QStringLiteral(". Cada grupo foi gravado inteiro ou não foi gravado; rode de novo para concluir.\n");
}

ResumoMesclagem Simula(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    // One transaction around the whole run, never committed: the engine's own transactions become savepoints inside
    // it, so the run does and reports exactly what a real one would, and the rollback takes everything back.
    dados::Transacao tudo(conexao);
    // Everything is rolled back, the journal's run row with it: a dry run leaves no journal.
    OpcoesMesclagem semDiario = opcoes;
    semDiario.diario = false;
    ResumoMesclagem resumo = Mescla(conexao, semDiario, observador);
    if (!conexao.emTransacao())
        throw std::runtime_error("a transação da simulação terminou antes da hora: confira o banco, algo pode ter sido gravado");
    return resumo;
}

// The questions before a merge or an undo; nullopt to go on, else the exit status.
std::optional<int> Confirmacoes(const LinhaComando& linha, const QString& titulo, const QStringList& textos)
{
    if (linha.simular() || linha.sim())
        return std::nullopt;
    if (!Terminal::interativo()) {
        Terminal::escreveErro(
            QStringLiteral("mesclar-produtos-cli: sem terminal para as três confirmações; nada foi feito.\n"
                           "Use --sim para responder sim a todas (faça backup antes), ou --simular para só ver o que seria feito.\n"));
        return UsoIncorreto;
    }
    const std::optional<bool> confirmado = Confirma(titulo, textos);
    if (!confirmado) {
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: sem resposta; nada foi feito.\n"));
        return Recusada;
    }
    if (!*confirmado) {
        Terminal::escreveErro(QStringLiteral("Cancelado; nada foi feito.\n"));
        return Recusada;
    }
    return std::nullopt;
}

int ListaDiario(const LinhaComando& linha)
{
    try {
        const auto conexao = AbreConexao(linha.local(), &Terminal::pedeSenha, linha.usuario());
        Terminal::escreveSaida(textos::TextoRodadas(mesclagem::ListaRodadas(*conexao)));
        return Concluida;
    } catch (const std::exception& e) {
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: ") + diagnostico::Texto(e) + u'\n');
        return Falhou;
    }
}

// Undoes a journalled run, or one barcode's groups of it; a dry run does it all inside one transaction that is
// rolled back, so it meets the same conflicts a real undo would.
int Desfaz(const LinhaComando& linha)
{
    if (const std::optional<int> saida = Confirmacoes(linha, textos::TituloDesfazer, textos::ConfirmacoesDesfazer))
        return *saida;
    try {
        const auto conexao = AbreConexao(linha.local(), &Terminal::pedeSenha, linha.usuario());
        mesclagem::ResultadoDesfazer resultado;
        try {
            const ParadaPorSinal parada(*conexao);
            std::optional<dados::Transacao> tudo;
            if (linha.simular())
                tudo.emplace(*conexao);
            resultado = mesclagem::Desfaz(*conexao, linha.desfazer(), linha.codbar(), [](int feitos, int total) {
                if (feitos == total || feitos % 500 == 0)
                    Terminal::escreveErro(QStringLiteral("desfazendo: %1 de %2 grupos\n").arg(feitos).arg(total));
            });
        } catch (const dados::ErroInterrompido&) {
            Terminal::escreveErro(linha.simular() ? QStringLiteral("Simulação interrompida a pedido.\n") + NadaAlterado
                                                  : QStringLiteral("Desfazimento interrompido a pedido: os grupos já desfeitos ficam "
                                                                   "desfeitos, o grupo em andamento ficou como estava. Rode de novo para "
                                                                   "concluir (veja o estado com --diario).\n"));
            return Interrompida;
        }
        Terminal::escreveSaida(textos::TextoDesfazer(resultado, linha.simular()));
        if (linha.simular())
            Terminal::escreveSaida(NadaAlterado);
        return resultado.recusados.isEmpty() ? Concluida : GruposRecusados;
    } catch (const std::exception& e) {
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: ") + diagnostico::Texto(e) + u'\n');
        if (linha.simular())
            Terminal::escreveErro(NadaAlterado);
        return Falhou;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mesclar-produtos-cli"));

    LinhaComando linha;
    switch (linha.interpreta(QCoreApplication::arguments())) {
    case LinhaComando::Situacao::Ajuda:
        Terminal::escreveSaida(linha.ajuda());
        return Concluida;
    case LinhaComando::Situacao::Versao:
        Terminal::escreveSaida(LinhaComando::versao());
        return Concluida;
    case LinhaComando::Situacao::Invalida:
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: %1\nUse --help para ver as opções.\n").arg(linha.erro()));
        return UsoIncorreto;
    case LinhaComando::Situacao::Valida:
        break;
    }

    // Only reads: no confirmations.
    if (linha.previa())
        return RodaPrevia(linha);

    if (linha.listaDiario())
        return ListaDiario(linha);
    if (linha.desfazer() > 0)
        return Desfaz(linha);

    // A report asked for and impossible to write stops the run before anything is asked or done. Written whole at the
    // end or not at all: a half-written one would read as a smaller run.
    std::unique_ptr<QSaveFile> relatorio;
    if (!linha.relatorio().isEmpty()) {
        relatorio = std::make_unique<QSaveFile>(linha.relatorio());
        if (!relatorio->open(QIODevice::WriteOnly)) {
            Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2); nada foi feito.\n")
                                      .arg(linha.relatorio(), relatorio->errorString()));
            return Falhou;
        }
    }

    if (const std::optional<int> saida = Confirmacoes(linha, textos::TituloConfirmacao, textos::Confirmacoes))
        return *saida;

    DadosExecucao dados;
    dados.programa = QStringLiteral("linha de comando");
    dados.simulacao = linha.simular();
    dados.local = linha.local();
    dados.usuario = linha.usuario().isEmpty() ? UsuarioBanco() : linha.usuario();
    dados.opcoes = linha.opcoes();
    RegistroExecucao registro(dados);
    const QString semRegistro = registro.problema();
    if (!semRegistro.isEmpty())
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: ") + semRegistro + u'\n');
    QList<GrupoGravado> grupos;
    ProgressoTerminal progresso;
    ObservadorRegistrado observador(progresso, registro, relatorio ? &grupos : nullptr);
    // Where the log is (or that it broke off), and the report, whatever the end of the run: a failed or stopped real
    // run has still merged the groups it lists.
    const auto fecha = [&](void (*escreve)(const QString&)) {
        if (registro.problema() != semRegistro || semRegistro.isEmpty())
            escreve(registro.linhaFinal() + u'\n');
        if (!relatorio)
            return;
        if (relatorio->write(CsvExecucao(grupos, linha.simular())) < 0 || !relatorio->commit())
            Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2)\n")
                                      .arg(linha.relatorio(), relatorio->errorString()));
        else
            escreve(QStringLiteral("Relatório gravado em %1\n").arg(linha.relatorio()));
    };

    try {
        const auto conexao = AbreConexao(linha.local(), &Terminal::pedeSenha, linha.usuario());
        registro.conectado(conexao->usuario());
        QElapsedTimer relogio;
        relogio.start();
        ResumoMesclagem resumo;
        try {
            const ParadaPorSinal parada(*conexao);
            resumo = linha.simular() ? Simula(*conexao, linha.opcoes(), observador) : Mescla(*conexao, linha.opcoes(), observador);
        } catch (const MesclagemInterrompida& e) {
            progresso.termina();
            registro.interrompida(e.resumo(), relogio.elapsed());
            Terminal::escreveErro(TextoInterrupcao(e.resumo(), linha.simular()));
            if (linha.simular()) {
                fecha(&Terminal::escreveErro);
                Terminal::escreveErro(NadaAlterado);
            } else {
                Terminal::escreveSaida(TextoGravado(e.resumo(), relogio.elapsed()));
                fecha(&Terminal::escreveSaida);
            }
            return Interrompida;
        }
        progresso.termina();
        registro.concluida(resumo, relogio.elapsed());
        Terminal::escreveSaida(textos::Resumo(resumo, linha.simular(), relogio.elapsed()));
        fecha(&Terminal::escreveSaida);
        if (linha.simular())
            Terminal::escreveSaida(NadaAlterado);
        else
            Terminal::escreveSaida(textos::TituloFim + QStringLiteral(": ") + textos::TextoFim + u'\n');
        return resumo.gruposRecusados > 0 ? GruposRecusados : Concluida;
    } catch (const std::exception& e) {
        progresso.termina();
        // The same text as the window's error box.
        const QString texto = diagnostico::Texto(e);
        registro.falhou(texto);
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: ") + texto + u'\n');
        if (registro.rodada() > 0)
            Terminal::escreveErro(textos::DesfazerDepoisDaFalha(registro.rodada()) + u'\n');
        fecha(&Terminal::escreveErro);
        if (linha.simular())
            Terminal::escreveErro(NadaAlterado);
        return Falhou;
    }
}
