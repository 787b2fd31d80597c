#pragma once

#include "app/core/dados/ConexaoBanco.h"
#include "app/core/regras/Mesclagem.h"

#include <QFile>
#include <QList>
#include <QString>

namespace execucao {

// The folder of the run logs, the same for the window and the command line whatever their application names: the
// user's data folder (XDG_DATA_HOME, normally ~/.local/share) + "/mesclar-produtos".
QString PastaRegistros();

// What a run is, as its log opens with it.
struct DadosExecucao {
    QString programa; // the front that runs it, as the technician calls it ("janela", "linha de comando")
    bool simulacao = false;
    QString local; // the installation folder: the server and the database come from its config.ini
    dados::ConfigLoja banco; // instead of `local` when its database is set: the server and the database as given
    QString usuario; // the database user it logs in as (the password is never written anywhere)
    regras::OpcoesMesclagem opcoes;
};

// The plain-text log of one run or simulation, in a new file of PastaRegistros() named after the time it started;
// old logs are never replaced. Written and flushed line by line, so a run cut short still leaves what it got to.
// A log that cannot be written never stops the run: problema() says why, and the calls that follow write nothing.
class RegistroExecucao {
public:
    explicit RegistroExecucao(const DadosExecucao& dados, const QString& pasta = PastaRegistros());
    RegistroExecucao(const RegistroExecucao&) = delete;
    RegistroExecucao& operator=(const RegistroExecucao&) = delete;

    // The log's file; empty when it could not be created.
    const QString& caminho() const { return caminho_; }
    // Why the log is missing or incomplete, one line in Portuguese; empty while it is being written.
    const QString& problema() const { return problema_; }
    // The line the terminal shows at the end: where the log is, or why there is none.
    QString linhaFinal() const;

    void conectado(const dados::ConexaoPg& conexao);
    // One statement of the run's SQL, when the trace is on (MESCLAR_REGISTRAR_SQL), with how long it took.
    void comando(const QString& sql, qint64 microssegundos, bool falhou);
    // The statement behind the failure that ends the run, for whoever maintains the tool.
    void comandoQueFalhou(const QString& sql);
    void inicio(int totalGrupos);
    void erro(const QString& linha);
    void grupoGravado(const regras::GrupoGravado& grupo);
    void diario(qint64 rodada);
    // The run's number in the journal; 0 until it has one, and for a run without journal.
    qint64 rodada() const { return rodada_; }
    // How the run ended; the first of these closes the log.
    void concluida(const regras::ResumoMesclagem& resumo, qint64 ms);
    void interrompida(const regras::ResumoMesclagem& resumo, qint64 ms);
    void falhou(const QString& mensagem);

private:
    void escreve(const QString& texto);
    void termina(const QString& resultado);

    bool simulacao_;
    QFile arquivo_;
    QString caminho_;
    QString problema_;
    bool terminado_ = false;
    bool conectado_ = false;
    // What committed, for a run that fails before its summary.
    int mesclados_ = 0;
    int recusados_ = 0;
    qint64 duplicados_ = 0;
    qint64 ultimoGrupo_ = 0;
    QString ultimoCodbar_;
    qint64 rodada_ = 0;
};

// Passes a run on to the front's own observer, and to the log and, when asked, the report (the groups the run
// committed or refused, for CsvExecucao).
class ObservadorRegistrado : public regras::ObservadorMesclagem {
public:
    ObservadorRegistrado(regras::ObservadorMesclagem& frente, RegistroExecucao& registro, QList<regras::GrupoGravado>* relatorio = nullptr)
        : frente_(frente), registro_(registro), relatorio_(relatorio)
    {}
    void inicio(int totalGrupos) override;
    void grupo(int ordem, const QString& codbar) override;
    void erro(const QString& linha) override;
    // Always: a run that fails still logs what it committed.
    bool querDetalhes() const override { return true; }
    void grupoGravado(const regras::GrupoGravado& grupo) override;
    void diario(qint64 rodada) override;

private:
    regras::ObservadorMesclagem& frente_;
    RegistroExecucao& registro_;
    QList<regras::GrupoGravado>* relatorio_;
};

} // namespace execucao
