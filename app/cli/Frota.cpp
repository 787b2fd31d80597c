/*
 * Runs a merge, a simulation or a preview over a list of stores on a few threads. RodaFrota reads
 * the list and tries the report's path; Frota::roda asks the questions, starts the threads and
 * draws the progress. Each thread takes the next index, runs that store and passes the result to
 * anota, which counts it under a lock and wakes the main thread. A stop signal only raises a flag:
 * threads check it between stores, and the main thread cancels the registered connections. The
 * summary, report and exit status follow once the threads are joined.
 */
#include "app/cli/Frota.h"

#include "app/cli/Confirmacoes.h"
#include "app/cli/ListaLojas.h"
#include "app/cli/ProgressoFrota.h"
#include "app/cli/RelatorioFrota.h"
#include "app/cli/SinaisParada.h"
#include "app/cli/Terminal.h"
#include "app/core/diario/Retomada.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"

#include <QHash>
#include <QSaveFile>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>

using dados::ConfigLoja;
using dados::LeConfig;
using dados::PedeSenha;
using execucao::RegistroExecucao;
using mesclagem::ContaTrabalhoSemEspera;
using textos::EhPlanilha;

namespace {

using execucao::Saida;

// Ctrl-C and SIGTERM only raise this flag; the main thread stops the stores' connections.
std::atomic<bool> paradaPedida{false};
// A signal handler may use an atomic only if it is lock-free; otherwise it could wait for a lock
// held by the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Cancelling takes a mutex, which a signal handler must not do, so that part is left to acompanha.
extern "C" void PedeParadaFrota(int) { paradaPedida.store(true); }

// One password per server and user, asked once and given to every store there. The question stops the display while
// it is on the terminal.
class SenhasFrota {
public:
    explicit SenhasFrota(ProgressoFrota& progresso) : progresso_(progresso) {}
    // The function returned keeps a copy of the store but points to this object, so it must not
    // outlive it.
    PedeSenha para(const Loja& loja)
    {
        return [this, loja](QString& usuario) -> std::optional<QString> {
            // Held during the question too: another store of the same server waits here and then
            // finds the answer, and two questions never share the terminal.
            const std::lock_guard<std::mutex> vez(vez_);
            // The key holds the user as asked for, the value the user as it stands after the
            // question, so a later store starting from the same user still finds it.
            const QString chave = servidor(loja) + u'\n' + usuario;
            if (const auto it = senhas_.constFind(chave); it != senhas_.cend()) {
                usuario = it->first;
                return it->second;
            }
            progresso_.suspende(true);
            const std::optional<QString> senha = Terminal::pedeSenha(usuario);
            progresso_.suspende(false);
            // An unanswered question is not remembered; the next store of that server asks again.
            if (senha)
                senhas_.insert(chave, {usuario, *senha});
            return senha;
        };
    }

private:
    // A store of an installation folder is on the server its config.ini names, as a store given by server and port.
    static QString servidor(const Loja& loja)
    {
        ConfigLoja config = loja.banco;
        if (!loja.local.isEmpty()) {
            try {
                config = LeConfig(loja.local);
            } catch (const std::exception&) {
                // Without a readable configuration the folder itself is the key, so the password
                // is not handed to stores elsewhere.
                return loja.local;
            }
        }
        return config.server + u':' + config.porta;
    }

    ProgressoFrota& progresso_;
    std::mutex vez_;
    QHash<QString, QPair<QString, QString>> senhas_; // server and user asked for -> user and password given
};

// The connections of the running stores, which a stop cancels.
class ConexoesFrota {
public:
    // One slot per store, at its index in the list, null while it has no connection to cancel. The
    // pointers are borrowed: a connection must leave its slot before it is destroyed.
    explicit ConexoesFrota(qsizetype lojas) : conexoes_(size_t(lojas), nullptr) {}
    void poe(qsizetype loja, dados::ConexaoPg* c)
    {
        const std::lock_guard<std::mutex> vez(vez_);
        conexoes_[size_t(loja)] = c;
        // Covers a connection registered after interrompeTodas has passed: it missed that sweep,
        // but sees the flag here. Without this it would run on after the stop.
        if (c && paradaPedida.load())
            c->interrompe();
    }
    void interrompeTodas()
    {
        // The lock keeps a connection from being unregistered, and then destroyed, while it is
        // being cancelled.
        const std::lock_guard<std::mutex> vez(vez_);
        for (dados::ConexaoPg* c : conexoes_)
            if (c)
                c->interrompe();
    }

private:
    std::mutex vez_;
    std::vector<dados::ConexaoPg*> conexoes_;
};

// A connection a stop may cancel for as long as this lives; declared after the connection, it lets go of it first.
class ConexaoRegistrada {
public:
    ConexaoRegistrada(ConexoesFrota& conexoes, qsizetype loja, dados::ConexaoPg& c) : conexoes_(conexoes), loja_(loja)
    {
        conexoes_.poe(loja_, &c);
    }
    ~ConexaoRegistrada() { conexoes_.poe(loja_, nullptr); }
    ConexaoRegistrada(const ConexaoRegistrada&) = delete;
    ConexaoRegistrada& operator=(const ConexaoRegistrada&) = delete;

private:
    ConexoesFrota& conexoes_;
    const qsizetype loja_;
};

// One run over the chain. The list, the progress and the results go side by side by index, and an
// index belongs to a single worker, so its result is written by that worker alone.
class Frota {
public:
    Frota(const LinhaComando& linha, const QList<Loja>& lojas);
    int roda();

private:
    void trabalhador();
    void rodaLoja(qsizetype i);
    bool jaConcluida(qsizetype i, const execucao::Pedido& pedido, const PedeSenha& senha);
    bool nadaAMesclar(qsizetype i, const execucao::Pedido& pedido, const PedeSenha& senha, std::unique_ptr<dados::ConexaoPg>& aberta);
    void anota(qsizetype i, ResultadoLoja r);
    void acompanha();
    QString textoConfirmacao() const;
    int saida() const;
    void gravaRelatorio();

    const LinhaComando& linha_;
    const QList<Loja> lojas_;
    // Sized once at construction, so the references workers hold to their elements stay good for
    // the whole run.
    std::deque<AndamentoLoja> andamento_;
    std::vector<ResultadoLoja> resultados_;
    // Members are built in the order declared: progresso_ needs andamento_ before it, and senhas_
    // needs progresso_.
    ProgressoFrota progresso_;
    SenhasFrota senhas_;
    ConexoesFrota conexoes_;
    // The next store to hand out; it ends past the list, since each worker learns from an index
    // beyond the end that nothing is left.
    std::atomic<qsizetype> proxima_{0};
    std::mutex vez_;
    std::condition_variable mudou_;
    // Guarded by vez_. acompanha waits for it to reach the number of stores, so each store must be
    // counted exactly once, even one that never started.
    int terminadas_ = 0;
};

Frota::Frota(const LinhaComando& linha, const QList<Loja>& lojas)
    : linha_(linha),
      lojas_(lojas),
      andamento_(size_t(lojas.size())),
      resultados_(size_t(lojas.size())),
      progresso_(andamento_),
      senhas_(progresso_),
      conexoes_(lojas.size())
{
    for (qsizetype i = 0; i < lojas_.size(); ++i) {
        andamento_[size_t(i)].rotulo = lojas_[i].rotulo;
        resultados_[size_t(i)].rotulo = lojas_[i].rotulo;
    }
}

QString Frota::textoConfirmacao() const
{
    QString texto
        = lojas_.size() == 1 ? QStringLiteral("\nMesclagem em 1 loja:\n") : QStringLiteral("\nMesclagem em %1 lojas:\n").arg(lojas_.size());
    for (const Loja& l : lojas_) {
        // A store given by folder is shown by its folder, any other as server/database.
        const QString onde = l.local.isEmpty() ? l.banco.server + u'/' + l.banco.database : l.local;
        // A line without a label is labelled by where the store is: said once.
        texto += l.rotulo == onde ? QStringLiteral("  %1\n").arg(onde) : QStringLiteral("  %1 (%2)\n").arg(l.rotulo, onde);
    }
    return texto;
}

int Frota::roda()
{
    if (!linha_.previa()) {
        if (const std::optional<int> s = Confirmacoes(linha_, textos::TituloConfirmacao, textos::Confirmacoes, textoConfirmacao()))
            return *s;
    }
    {
        // Declared before the threads, so it is destroyed only after they are joined.
        const SinaisParada parada(&PedeParadaFrota);
        std::vector<std::thread> threads;
        // No more threads than stores: with 4 asked for and 3 stores, 3 start.
        const int n = std::min<int>(linha_.paralelo(), int(lojas_.size()));
        for (int t = 0; t < n; ++t)
            threads.emplace_back([this] { trabalhador(); });
        acompanha();
        // The count can be full while a worker is still leaving its loop. After the joins
        // resultados_ can be read without the lock.
        for (std::thread& t : threads)
            t.join();
    }
    progresso_.termina();
    Terminal::escreveSaida(TextoResumoFrota(resultados_, linha_.simular(), linha_.previa()));
    gravaRelatorio();
    return saida();
}

// The main thread draws the progress and, on a stop, cancels every store's connection.
void Frota::acompanha()
{
    bool parou = false;
    std::unique_lock<std::mutex> trava(vez_);
    while (terminadas_ < int(lojas_.size())) {
        // The handler cannot notify, so the wait ends by itself after 100 ms: a stop is noticed
        // and the progress redrawn even when no store finishes.
        mudou_.wait_for(trava, std::chrono::milliseconds(100));
        // Drawing and cancelling go without the lock, so that workers in anota do not wait for the
        // terminal.
        trava.unlock();
        // `parou` makes the sweep and its message happen once; connections opened later are caught
        // in ConexoesFrota::poe.
        if (paradaPedida.load() && !parou) {
            parou = true;
            conexoes_.interrompeTodas();
            progresso_.escreve(QStringLiteral("Interrompendo: cada loja desfaz o lote em andamento; as que não começaram ficam "
                                              "como estão.\n"),
                               false);
        }
        progresso_.desenha();
        trava.lock();
    }
}

void Frota::trabalhador()
{
    // The atomic increment gives an index to one worker only. After a stop the loop still goes
    // through the remaining stores, because acompanha waits until all are counted.
    for (qsizetype i = proxima_++; i < lojas_.size(); i = proxima_++) {
        if (paradaPedida.load()) {
            anota(i, resultados_[size_t(i)]); // left as it was: not started
            continue;
        }
        rodaLoja(i);
    }
}

// Closes a store; each path of a worker ends here once for its index. The merged count is taken
// from the live counter, not from the result passed in.
void Frota::anota(qsizetype i, ResultadoLoja r)
{
    AndamentoLoja& a = andamento_[size_t(i)];
    r.mesclados = a.mesclados.load();
    r.recusados = std::max<int>(r.recusados, a.recusados.load());
    if (r.fim != FimLoja::NaoIniciada)
        progresso_.escreve(TextoLoja(r, linha_.simular()), true);
    // The result is stored before the store is counted, both under the lock, so a full count means
    // that all results are in.
    const std::lock_guard<std::mutex> vez(vez_);
    resultados_[size_t(i)] = r;
    a.terminada.store(true);
    ++terminadas_;
    mudou_.notify_all();
}

// --continuar: the store is skipped when its last journalled run completed with these options. A store that cannot
// be asked is run, and its run says why it cannot.
bool Frota::jaConcluida(qsizetype i, const execucao::Pedido& pedido, const PedeSenha& senha)
{
    diario::UltimaRodada ultima;
    try {
        const std::unique_ptr<dados::ConexaoPg> c = execucao::Conecta(pedido, senha);
        const ConexaoRegistrada registrada(conexoes_, i, *c);
        ultima = diario::UltimaRodadaConcluida(*c, pedido.opcoes);
    } catch (const std::exception&) {
        return false;
    }
    if (!ultima.concluida)
        return false;
    ResultadoLoja r = resultados_[size_t(i)];
    r.fim = FimLoja::Pulada;
    r.rodada = ultima.rodada;
    anota(i, r);
    return true;
}

// A store where the run would change nothing is told so and left without a run in its journal, as a single store
// is. The connection opened to ask is the run's; a store that cannot be asked is run, and its run says why.
bool Frota::nadaAMesclar(qsizetype i, const execucao::Pedido& pedido, const PedeSenha& senha, std::unique_ptr<dados::ConexaoPg>& aberta)
{
    // `aberta` comes back open only when there is work to do, already unregistered, for rodaLoja
    // to hand to the run. In the other cases it comes back null.
    try {
        aberta = execucao::Conecta(pedido, senha);
        const ConexaoRegistrada registrada(conexoes_, i, *aberta);
        if (!ContaTrabalhoSemEspera(*aberta, pedido.opcoes).nada())
            return false;
    } catch (const std::exception&) {
        // Leaving the try block has already destroyed `registrada`, so the connection is out of
        // its slot before it is closed.
        aberta.reset();
        return false;
    }
    aberta.reset();
    ResultadoLoja r = resultados_[size_t(i)];
    r.fim = FimLoja::NadaAMesclar;
    anota(i, r);
    return true;
}

void Frota::rodaLoja(qsizetype i)
{
    const Loja& loja = lojas_[i];
    AndamentoLoja& a = andamento_[size_t(i)];
    a.rodando.store(true);
    if (!progresso_.terminal())
        progresso_.escreve(QStringLiteral("[%1] começando\n").arg(loja.rotulo), false);
    // The command line gives the options shared by the chain; the store's place replaces the one
    // from there, and its user does so only when the list names one.
    execucao::Pedido pedido = PedidoDe(linha_, linha_.previa() ? execucao::Trabalho::Previa : execucao::Trabalho::Mesclagem);
    pedido.local = loja.local;
    pedido.banco = loja.banco;
    if (!loja.usuario.isEmpty())
        pedido.usuario = loja.usuario;
    ObservadorLoja observador(a, progresso_);
    execucao::Frente frente;
    frente.pedeSenha = senhas_.para(loja);
    frente.observador = &observador;
    frente.conexao = [this, i](dados::ConexaoPg* c) { conexoes_.poe(i, c); };
    frente.andamentoPrevia = [&a](int feitos, int total, const QString&) {
        a.total.store(total);
        a.feitos.store(feitos);
        return !paradaPedida.load();
    };
    // A preview skips both this check and the next and goes straight to its run.
    if (linha_.continuar() && !linha_.previa() && jaConcluida(i, pedido, frente.pedeSenha))
        return;
    std::unique_ptr<dados::ConexaoPg> aberta;
    if (!linha_.previa() && nadaAMesclar(i, pedido, frente.pedeSenha, aberta))
        return;
    // Started after the two checks, so their time, and that of a password asked during them, is
    // not counted.
    QElapsedTimer relogio;
    relogio.start();
    execucao::Execucao execucao(pedido);
    if (aberta)
        execucao.usaConexao(std::move(aberta));
    ResultadoLoja r = resultados_[size_t(i)];
    r.desfecho = execucao.roda(frente);
    r.ms = relogio.elapsed();
    r.fim = FimDe(r.desfecho);
    if (const RegistroExecucao* registro = execucao.registro()) {
        r.registro = registro->caminho();
        r.rodada = registro->rodada();
    }
    anota(i, r);
}

int Frota::saida() const
{
    // The gravest outcome wins: stopped, failed, verification, refused groups, done. A failed
    // store beside one not started gives Interrompida, which is why that case returns at once.
    // AjudaLojas tells the user this order, so the two must change together.
    bool falhou = false, verificacao = false, recusas = false;
    for (const ResultadoLoja& r : resultados_) {
        if (r.fim == FimLoja::Interrompida || r.fim == FimLoja::NaoIniciada)
            return Saida::Interrompida;
        falhou = falhou || r.fim == FimLoja::Falhou;
        verificacao = verificacao || r.fim == FimLoja::Verificacao;
        recusas = recusas || r.fim == FimLoja::Recusas;
    }
    return falhou ? Saida::Falhou : verificacao ? Saida::VerificacaoComProblema : recusas ? Saida::GruposRecusados : Saida::Concluida;
}

// Written whole or not at all, as one store's report.
QString Grava(const QString& arquivo, const std::function<QByteArray()>& conteudo)
{
    // Empty text means success. The content is built before the file is opened, so an exception
    // there touches no file; QSaveFile replaces the old report only at commit.
    QSaveFile f(arquivo);
    try {
        const QByteArray bytes = conteudo();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) < 0 || !f.commit())
            return f.errorString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void Frota::gravaRelatorio()
{
    const QString& arquivo = linha_.relatorio();
    if (arquivo.isEmpty())
        return;
    QStringList gravados;
    QString erro = Grava(arquivo, [&] { return RelatorioFrota(resultados_, arquivo, linha_.simular(), linha_.previa()); });
    if (erro.isEmpty())
        gravados << arquivo;
    // A report that is not a spreadsheet gets its totals in a second file, tried only once the
    // first is written.
    if (erro.isEmpty() && !EhPlanilha(arquivo)) {
        erro = Grava(ArquivoTotaisCsv(arquivo), [&] { return TotaisFrotaCsv(resultados_, linha_.simular()); });
        if (erro.isEmpty())
            gravados << ArquivoTotaisCsv(arquivo);
    }
    if (!erro.isEmpty())
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2)\n").arg(arquivo, erro));
    for (const QString& g : gravados)
        Terminal::escreveSaida(QStringLiteral("Relatório gravado em %1\n").arg(g));
}

} // namespace

int RodaFrota(const LinhaComando& linha)
{
    const ListaLojas lista = LeListaLojas(linha.lojas());
    if (!lista.erro.isEmpty()) {
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: %1; nada foi feito.\n").arg(lista.erro));
        return Saida::UsoIncorreto;
    }
    // A report that cannot be written stops the chain before anything is asked or done, as for one store.
    if (!linha.relatorio().isEmpty()) {
        // Opening creates a temporary file beside the report, which shows that the place can be
        // written. Cancelled, it goes away with `teste`, and an existing report stays as it was.
        QSaveFile teste(linha.relatorio());
        if (!teste.open(QIODevice::WriteOnly)) {
            Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: não foi possível gravar o relatório em %1 (%2); nada foi feito.\n")
                                      .arg(linha.relatorio(), teste.errorString()));
            return Saida::Falhou;
        }
        teste.cancelWriting();
    }
    return Frota(linha, lista.lojas).roda();
}
