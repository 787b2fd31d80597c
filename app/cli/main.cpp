#include "app/cli/Confirmacoes.h"
#include "app/cli/Frota.h"
#include "app/cli/LinhaComando.h"
#include "app/cli/PreviaTerminal.h"
#include "app/cli/ProgressoTerminal.h"
#include "app/cli/SinaisParada.h"
#include "app/cli/Terminal.h"
#include "app/core/execucao/Execucao.h"
#include "app/core/execucao/RelatorioExecucao.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/textos/Diagnostico.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosDiario.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>

#include <signal.h>

using execucao::CsvExecucao;
using execucao::PlanilhaExecucao;
using execucao::RegistroExecucao;
using mesclagem::ContaGenericosSemEspera;
using mesclagem::ContaTrabalhoSemEspera;
using mesclagem::TrabalhoDaRodada;
using regras::GrupoGravado;
using regras::ObservadorMesclagem;
using regras::ResumoMesclagem;
using textos::EhPlanilha;

namespace {

using execucao::Saida;

const QString NadaAlterado = QStringLiteral("Simulação: nada foi alterado no banco; todas as alterações foram desfeitas.\n");

// The connection that Ctrl-C and SIGTERM stop; the handler does only what is safe there (interrompe()).
std::atomic<dados::ConexaoPg*> conexaoEmExecucao{nullptr};
static_assert(std::atomic<dados::ConexaoPg*>::is_always_lock_free);

// An undo stops between two chunks at the first Ctrl-C, each chunk whole, and says how far it went; a second one
// cancels the chunk in hand (rolled back whole) as a run's stop does.
std::atomic<bool> desfazendo{false};
std::atomic<bool> pararDesfazer{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void PedeParada(int)
{
    if (desfazendo.load() && !pararDesfazer.exchange(true))
        return;
    if (dados::ConexaoPg* c = conexaoEmExecucao.load())
        c->interrompe();
}

// Ctrl-C and SIGTERM stop the run cleanly while it lasts (the batch in hand rolls back, the summary is printed).
class ParadaPorSinal {
public:
    explicit ParadaPorSinal(dados::ConexaoPg& conexao)
    {
        conexaoEmExecucao.store(&conexao);
        sinais_.emplace(&PedeParada);
    }
    ~ParadaPorSinal()
    {
        sinais_.reset();
        conexaoEmExecucao.store(nullptr);
    }
    ParadaPorSinal(const ParadaPorSinal&) = delete;
    ParadaPorSinal& operator=(const ParadaPorSinal&) = delete;

private:
    // Installed after the connection is known, taken away before it is forgotten.
    std::optional<SinaisParada> sinais_;
};

// The front of a run on the terminal: the password asked there, and the signals stopping the work while it lasts.
class FrenteTerminal : public execucao::Frente {
public:
    FrenteTerminal()
    {
        pedeSenha = &Terminal::pedeSenha;
        conexao = [this](dados::ConexaoPg* c) {
            parada_.reset();
            if (c)
                parada_.emplace(*c);
        };
    }

private:
    std::optional<ParadaPorSinal> parada_;
};

// A run's progress as the terminal shows it: the barcode in the bar and the "erro:" lines with the store's control
// characters spelled out; the log and the report get them as they are.
class ObservadorVisivel : public ObservadorMesclagem {
public:
    explicit ObservadorVisivel(ObservadorMesclagem& frente) : frente_(frente) {}
    void inicio(int totalGrupos) override { frente_.inicio(totalGrupos); }
    void grupo(int ordem, const QString& codbar) override { frente_.grupo(ordem, Terminal::visivel(codbar, false)); }
    void erro(const QString& linha) override { frente_.erro(Terminal::visivel(linha, false)); }
    bool querDetalhes() const override { return frente_.querDetalhes(); }
    void grupoGravado(const GrupoGravado& grupo) override { frente_.grupoGravado(grupo); }
    void diario(qint64 rodada) override { frente_.diario(rodada); }

private:
    ObservadorMesclagem& frente_;
};

QString TextoInterrupcao(const ResumoMesclagem& r, bool simulacao)
{
    if (simulacao)
        return QStringLiteral("Simulação interrompida a pedido.\n");
    // A part a line: an 80-column terminal would break the sentence anywhere.
    const QString texto = QStringLiteral("Mesclagem ") + textos::LinhaParada(r).replace(QStringLiteral("; "), QStringLiteral(";\n  "));
    return texto + QStringLiteral(".\nCada grupo foi gravado inteiro ou não foi gravado; rode de novo para concluir.\n");
}

int ListaDiario(const LinhaComando& linha)
{
    execucao::Execucao execucao(PedidoDe(linha, execucao::Trabalho::ListaDiario));
    execucao::Frente frente;
    frente.pedeSenha = &Terminal::pedeSenha;
    const execucao::Desfecho desfecho = execucao.roda(frente);
    if (desfecho.fim == execucao::Fim::Concluida)
        Terminal::escreveSaida(textos::TextoRodadas(desfecho.rodadas));
    else
        Terminal::escreveFalha(desfecho.falha);
    return desfecho.saida;
}

// Undoes a journalled run, or one barcode's groups of it; a dry run does it all inside one transaction that is
// rolled back, so it meets the same conflicts a real undo would.
int Desfaz(const LinhaComando& linha)
{
    if (const std::optional<int> saida = Confirmacoes(linha, textos::TituloDesfazer, textos::ConfirmacoesDesfazer))
        return *saida;
    FrenteTerminal frente;
    // Whether a failure leaves the run partly undone: a chunk was committed, or the connection was lost, possibly in
    // the middle of one. A refusal before the first chunk (nothing to undo, a run still going) leaves it as it was.
    bool pelaMetade = false;
    frente.andamentoDesfazer = [&pelaMetade](int feitos, int total) {
        pelaMetade = true;
        if (feitos == total || feitos % 500 == 0)
            Terminal::escreveErro(textos::AndamentoDesfazer(feitos, total) + u'\n');
    };
    dados::ConexaoPg* conexao = nullptr;
    frente.conexao = [&conexao, &pelaMetade, entrega = frente.conexao](dados::ConexaoPg* c) {
        // Told before the connection closes: one that is not back at rest (libpq no longer knows its transaction) was
        // lost, as every rollback on a live one has already run by then.
        if (!c && conexao && conexao->emTransacao())
            pelaMetade = true;
        conexao = c;
        entrega(c);
    };
    frente.pararDesfazer = [] { return pararDesfazer.load(); };
    execucao::Execucao execucao(PedidoDe(linha, execucao::Trabalho::Desfazer));
    desfazendo = true;
    const execucao::Desfecho desfecho = execucao.roda(frente);
    desfazendo = false;
    switch (desfecho.fim) {
    case execucao::Fim::Interrompida:
        // Stopped between two chunks: what it undid, and how far it went.
        if (desfecho.desfeito.interrompido) {
            Terminal::escreveSaida(textos::TextoDesfazer(desfecho.desfeito, linha.simular()));
            Terminal::escreveErro(linha.simular() ? NadaAlterado
                                                  : QStringLiteral("Rode de novo o mesmo --desfazer para concluir (veja o estado com "
                                                                   "--diario).\n"));
            break;
        }
        Terminal::escreveErro(linha.simular() ? QStringLiteral("Simulação interrompida a pedido.\n") + NadaAlterado
                                              : QStringLiteral("Desfazimento interrompido a pedido: os grupos já desfeitos ficam "
                                                               "desfeitos, o grupo em andamento ficou como estava. Rode de novo para "
                                                               "concluir (veja o estado com --diario).\n"));
        break;
    case execucao::Fim::Concluida:
        Terminal::escreveSaida(textos::TextoDesfazer(desfecho.desfeito, linha.simular()));
        if (linha.simular())
            Terminal::escreveSaida(NadaAlterado);
        break;
    default:
        Terminal::escreveFalha(desfecho.falha);
        if (linha.simular())
            Terminal::escreveErro(NadaAlterado);
        else if (pelaMetade)
            Terminal::escreveErro(QStringLiteral("O desfazimento parou no meio: os grupos já desfeitos ficam desfeitos, e os do bloco em "
                                                 "andamento ficaram como estavam. Resolva o que a mensagem acima diz (a conexão com o "
                                                 "banco, uma permissão) e rode de novo o mesmo --desfazer para concluir; --diario mostra "
                                                 "o estado da execução.\n"));
    }
    return desfecho.saida;
}

// A merge or a simulation from the terminal: the log's line and the report at the end, whatever the end.
class MesclagemTerminal {
public:
    explicit MesclagemTerminal(const LinhaComando& linha) : linha_(linha) {}
    int roda();

private:
    bool abreRelatorio();
    std::optional<int> antesDasPerguntas();
    QString avisoGenericos();
    void fecha(void (*escreve)(const QString&));
    void gravaRelatorio(void (*escreve)(const QString&));
    void mostra(const execucao::Desfecho& desfecho);

    const LinhaComando& linha_;
    std::unique_ptr<QSaveFile> relatorio_;
    std::unique_ptr<execucao::Execucao> execucao_;
    std::unique_ptr<dados::ConexaoPg> aberta_; // opened for avisoGenericos(), then the run's
    QString semRegistro_;
    QList<GrupoGravado> grupos_;
    ResumoMesclagem resumo_;
    bool parou_ = false;
};

// A report asked for and impossible to write stops the run before anything is asked or done. Written whole at the
// end or not at all: a half-written one would read as a smaller run.
bool MesclagemTerminal::abreRelatorio()
{
    if (linha_.relatorio().isEmpty())
        return true;
    relatorio_ = std::make_unique<QSaveFile>(linha_.relatorio());
    if (relatorio_->open(QIODevice::WriteOnly))
        return true;
    Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2); nada foi feito.\n")
                              .arg(linha_.relatorio(), relatorio_->errorString()));
    return false;
}

// Before a real run's questions, on the connection the run then takes: a store that cannot be reached is said instead of
// the questions, and a run that would change nothing says so and leaves no journal run behind. nullopt: the questions
// and the run follow; else the exit status.
std::optional<int> MesclagemTerminal::antesDasPerguntas()
{
    // A simulation writes nothing anyway, and without a terminal or --sim no question is asked: nothing to spare.
    if (linha_.simular() || (!linha_.sim() && !Terminal::interativo()))
        return std::nullopt;
    try {
        aberta_ = execucao::Conecta(PedidoDe(linha_, execucao::Trabalho::Mesclagem), &Terminal::pedeSenha);
    } catch (const std::exception& e) {
        // With --sim there is no question to spare: the run says why, in its log too.
        if (linha_.sim())
            return std::nullopt;
        Terminal::escreveFalha(textos::diagnostico::Texto(e));
        return Saida::Falhou;
    }
    try {
        const TrabalhoDaRodada trabalho = ContaTrabalhoSemEspera(*aberta_, linha_.opcoes());
        if (!trabalho.nada())
            return std::nullopt;
        Terminal::escreveSaida(textos::NadaAMesclar(linha_.opcoes().codbar, trabalho, textos::Leitor::Terminal).join(u'\n') + u'\n');
        // An empty report rather than none: a script that asked for one finds it.
        gravaRelatorio(&Terminal::escreveSaida);
        return Saida::Concluida;
    } catch (const std::exception&) {
        // Another session holding mercador: the questions come at once, and the run meets the lock as runs do.
        return std::nullopt;
    }
}

// Before the questions of a whole run, one line: the placeholder barcodes it leaves out, counted on the connection the
// run then takes. A store that cannot be reached or read now adds nothing here: the run itself says why.
QString MesclagemTerminal::avisoGenericos()
{
    if (!linha_.opcoes().codbar.isEmpty())
        return {};
    try {
        if (!aberta_)
            aberta_ = execucao::Conecta(PedidoDe(linha_, execucao::Trabalho::Mesclagem), &Terminal::pedeSenha);
        const int genericos = ContaGenericosSemEspera(*aberta_, linha_.opcoes());
        return genericos > 0 ? textos::AvisoGenericos(genericos, textos::Leitor::Terminal) + u'\n' : QString();
    } catch (const std::exception&) {
        aberta_.reset();
        return {};
    }
}

int MesclagemTerminal::roda()
{
    if (!abreRelatorio())
        return Saida::Falhou;
    if (const std::optional<int> saida = antesDasPerguntas())
        return *saida;
    if (const std::optional<int> saida
        = Confirmacoes(linha_, textos::TituloConfirmacao, textos::Confirmacoes, [this] { return avisoGenericos(); }))
        return *saida;
    execucao_ = std::make_unique<execucao::Execucao>(PedidoDe(linha_, execucao::Trabalho::Mesclagem));
    execucao_->usaConexao(std::move(aberta_));
    semRegistro_ = execucao_->registro()->problema();
    if (!semRegistro_.isEmpty())
        Terminal::escreveFalha(semRegistro_);
    ProgressoTerminal progresso;
    ObservadorVisivel visivel(progresso);
    FrenteTerminal frente;
    frente.observador = &visivel;
    const execucao::Desfecho desfecho = execucao_->roda(frente);
    progresso.termina();
    grupos_ = desfecho.grupos;
    resumo_ = desfecho.resumo;
    parou_ = desfecho.fim == execucao::Fim::Interrompida;
    mostra(desfecho);
    return desfecho.saida;
}

// Where the log is (or that it broke off), and the report: a failed or stopped real run has still merged the groups it
// lists.
void MesclagemTerminal::fecha(void (*escreve)(const QString&))
{
    const RegistroExecucao& registro = *execucao_->registro();
    if (registro.problema() != semRegistro_ || semRegistro_.isEmpty())
        escreve(registro.linhaFinal() + u'\n');
    gravaRelatorio(escreve);
}

void MesclagemTerminal::gravaRelatorio(void (*escreve)(const QString&))
{
    if (!relatorio_)
        return;
    QString erro;
    try {
        const QByteArray conteudo = EhPlanilha(linha_.relatorio())
            ? PlanilhaExecucao(grupos_, linha_.simular(), resumo_, linha_.opcoes(), parou_)
            : CsvExecucao(grupos_, linha_.simular());
        if (relatorio_->write(conteudo) < 0 || !relatorio_->commit())
            erro = relatorio_->errorString();
    } catch (const std::exception& e) {
        relatorio_->cancelWriting();
        erro = QString::fromUtf8(e.what());
    }
    if (!erro.isEmpty())
        Terminal::escreveErro(
            QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2)\n").arg(linha_.relatorio(), erro));
    else
        escreve(QStringLiteral("Relatório gravado em %1\n").arg(linha_.relatorio()));
}

void MesclagemTerminal::mostra(const execucao::Desfecho& desfecho)
{
    const bool simular = linha_.simular();
    if (desfecho.fim == execucao::Fim::Interrompida) {
        Terminal::escreveErro(TextoInterrupcao(desfecho.resumo, simular));
        if (!simular)
            Terminal::escreveSaida(textos::ResumoGravado(desfecho.resumo, desfecho.ms, textos::Leitor::Terminal));
        fecha(simular ? &Terminal::escreveErro : &Terminal::escreveSaida);
    } else if (desfecho.fim == execucao::Fim::Concluida) {
        Terminal::escreveSaida(textos::Resumo(desfecho.resumo, simular, desfecho.ms));
        fecha(&Terminal::escreveSaida);
        if (!simular)
            Terminal::escreveSaida(textos::TituloFim + QStringLiteral(": ") + textos::TextoFim + u'\n');
    } else {
        // The same text as the window's error box.
        Terminal::escreveFalha(desfecho.falha);
        if (desfecho.fim == execucao::Fim::SemDiario)
            Terminal::escreveErro(textos::ComoMesclarSemDiario() + u'\n');
        if (const qint64 rodada = execucao_->registro()->rodada(); rodada > 0)
            Terminal::escreveErro(textos::DesfazerDepoisDaFalha(rodada, textos::Leitor::Terminal) + u'\n');
        fecha(&Terminal::escreveErro);
    }
    if (simular)
        (desfecho.fim == execucao::Fim::Concluida ? &Terminal::escreveSaida : &Terminal::escreveErro)(NadaAlterado);
}

// Answers the command line that is not a run; nullopt when it is one.
std::optional<int> SemExecucao(LinhaComando& linha)
{
    switch (linha.interpreta(QCoreApplication::arguments())) {
    case LinhaComando::Situacao::Ajuda:
        Terminal::escreveSaida(linha.ajuda());
        return Saida::Concluida;
    case LinhaComando::Situacao::Versao:
        Terminal::escreveSaida(LinhaComando::versao());
        return Saida::Concluida;
    case LinhaComando::Situacao::Invalida:
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: %1\nUse --help para ver as opções.\n").arg(linha.erro()));
        return Saida::UsoIncorreto;
    case LinhaComando::Situacao::Valida:
        break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mesclar-produtos-cli"));

    LinhaComando linha;
    if (const std::optional<int> saida = SemExecucao(linha))
        return *saida;
    if (!linha.lojas().isEmpty())
        return RodaFrota(linha);
    // Only reads: no confirmations.
    if (linha.previa())
        return RodaPrevia(linha);
    if (linha.listaDiario())
        return ListaDiario(linha);
    if (linha.desfazer() > 0)
        return Desfaz(linha);
    return MesclagemTerminal(linha).roda();
}
