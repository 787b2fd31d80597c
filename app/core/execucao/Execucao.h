#pragma once

#include "app/core/dados/ConexaoBanco.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/execucao/RegistroExecucao.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/textos/Textos.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// One run of the tool, the same for the window and the command line: connect, open the run log, do the work, put any
// error into the technician's words (textos::diagnostico::Texto), close the log, and say how it ended. The fronts only
// ask, show progress and present the outcome.
namespace execucao {

// The command line's exit status, as its help lists them.
enum Saida { Concluida = 0, Falhou = 1, UsoIncorreto = 2, Recusada = 3, Interrompida = 4, GruposRecusados = 5, VerificacaoComProblema = 6 };

// Whether the check after a run or an undo found rows of the tool's own tables out of place, or could not run where
// it should have: the store must be looked at, whatever else went well. Rows of tables outside the list left on
// deleted products are what the README promises, not a fault.
bool ProblemaNaVerificacao(const regras::ResultadoVerificacao& v, bool esperada);

enum class Trabalho {
    Mesclagem, // with `simulacao`: the whole merge inside one transaction that is rolled back
    Previa, // read only
    Desfazer, // with `simulacao`: the whole undo inside one transaction that is rolled back
    ListaDiario, // the journalled runs
};

struct Pedido {
    Trabalho trabalho = Trabalho::Mesclagem;
    bool simulacao = false;
    QString programa; // for the run log: the front as the technician calls it ("janela", "linha de comando")
    textos::Leitor leitor = textos::Leitor::Terminal; // whose words the error's text uses
    QString local; // the installation folder: the server and the database come from its config.ini
    dados::ConfigLoja banco; // instead of `local` when its database is set: a store reached without an installation folder
    QString usuario; // empty: the one that connected last, else postgres
    regras::OpcoesMesclagem opcoes; // the merge's and the preview's; for an undo, only codbar (one barcode's groups)
    qint64 rodada = 0; // the journalled run to undo
    bool relatorio = false; // keep the committed groups, for the CSV report
};

// How the work reaches its front. Every callback runs on the thread that runs the work.
struct Frente {
    dados::PedeSenha pedeSenha;
    // The open connection as the work starts, then nullptr as it ends (also when it never connected), before the
    // connection closes: stopping it with ConexaoPg::interrompe() in between stops the work safely.
    std::function<void(dados::ConexaoPg*)> conexao;
    regras::ObservadorMesclagem* observador = nullptr; // a merge's progress; required for Trabalho::Mesclagem
    mesclagem::ProgressoPrevia andamentoPrevia;
    std::function<void(int feitos, int total)> andamentoDesfazer;
    // Asked between an undo's chunks: true stops it there (Fim::Interrompida, with `desfeito` saying how far it went).
    std::function<bool()> pararDesfazer;
};

enum class Fim {
    Concluida,
    Interrompida, // stopped on request: for a merge, `resumo` says what was committed; for an undo between chunks, `desfeito`
    Falhou, // `falha` says why
    SemDiario, // the role may not keep the journal: `falha` names the privilege; nothing was changed
};

struct Desfecho {
    Fim fim = Fim::Concluida;
    Saida saida = Concluida;
    QString falha; // the technician's text of the error (textos::diagnostico::Texto)
    regras::ResumoMesclagem resumo; // a merge's summary, or what a stopped one committed
    qint64 ms = -1; // how long the merge took; negative before it started
    mesclagem::Previa previa;
    diario::ResultadoDesfazer desfeito;
    QList<diario::RodadaDiario> rodadas;
    QList<regras::GrupoGravado> grupos; // the groups for the report, when asked for, also of a run that failed or stopped
};

// Opens the connection the request names: its installation folder's config.ini, or its server and database.
std::unique_ptr<dados::ConexaoPg> Conecta(const Pedido& pedido, const dados::PedeSenha& pedeSenha);
// The store of an installation folder, opened as Conecta does it, for the fronts' windows that read it apart.
std::unique_ptr<dados::ConexaoPg> AbreLoja(const QString& local, const dados::PedeSenha& pedeSenha);

class Execucao {
public:
    // A merge's log is opened here, so that the front can say where it is (or why there is none) before the run.
    explicit Execucao(const Pedido& pedido);
    Execucao(const Execucao&) = delete;
    Execucao& operator=(const Execucao&) = delete;

    const Pedido& pedido() const { return pedido_; }
    // The run log of a merge or a simulation; nullptr for the other work.
    RegistroExecucao* registro() const { return registro_.get(); }

    // A connection to the request's store that the front opened before its questions (to say what the run will leave
    // out): the next roda(frente) takes it instead of opening its own, so that a password typed for it is asked once.
    void usaConexao(std::unique_ptr<dados::ConexaoPg> conexao) { aberta_ = std::move(conexao); }
    // Opens the connection, does the work and closes the connection.
    Desfecho roda(const Frente& frente);
    // The same work on a connection the front holds (Frente::conexao is not called).
    Desfecho roda(dados::ConexaoPg& conexao, const Frente& frente);

private:
    void trabalha(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho);
    void mescla(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho);
    void desfaz(dados::ConexaoPg& conexao, const Frente& frente, Desfecho& desfecho);
    void contaNoDiario(dados::ConexaoPg& conexao, regras::ResumoMesclagem& resumo, bool aposParada = false);
    // Runs `passo`, turning whatever it throws into the outcome and the log's last line.
    void protege(Desfecho& desfecho, const std::function<void()>& passo);
    void falhou(Desfecho& desfecho, Fim fim, const QString& texto);

    Pedido pedido_;
    std::unique_ptr<dados::ConexaoPg> aberta_;
    std::unique_ptr<RegistroExecucao> registro_;
    QElapsedTimer relogio_;
};

} // namespace execucao
