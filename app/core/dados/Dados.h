#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "app/core/dados/Comando.h"
#include "app/core/dados/Servidor.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// A small data-access layer on libpq: just what the connection and the merge need.
namespace dados {

// A database error with the server's own message (and SQLSTATE when the server gave one). Sorted once, where
// libpq hands it over, into the types below, so that callers decide with catch clauses. A plain ErroBanco is one
// that the statement itself caused (a constraint, a trigger, bad input) and no other type fits.
class ErroBanco : public std::runtime_error {
public:
    ErroBanco(const QString& mensagem, const QString& sqlstate = {}, const QString& motivo = {})
        : std::runtime_error(mensagem.toStdString()), mensagem_(mensagem), sqlstate_(sqlstate), motivo_(motivo)
    {}
    const QString& mensagem() const { return mensagem_; }
    const QString& sqlstate() const { return sqlstate_; }
    // The server's one-line reason (its primary message), or the whole message when the server gave none.
    const QString& motivo() const { return motivo_.isEmpty() ? mensagem_ : motivo_; }
    // The statement that failed as it was sent (empty for a failure before any was), for the run log and for whoever
    // maintains the tool: never part of what the technician is told.
    const QString& comando() const { return comando_; }
    void defineComando(const QString& comando) { comando_ = comando; }

private:
    QString mensagem_;
    QString sqlstate_;
    QString motivo_;
    QString comando_;
};

// A connection that could not be opened, with what it tried to reach. Sorted by what libpq and the server can tell
// apart (libpq gives no SQLSTATE for a failed connection), never by the wording of the message.
class ErroConexao : public ErroBanco {
public:
    ErroConexao(const QString& mensagem, const QString& servidor, const QString& banco, const QString& usuario)
        : ErroBanco(mensagem), servidor_(servidor), banco_(banco), usuario_(usuario)
    {}
    const QString& servidor() const { return servidor_; }
    const QString& banco() const { return banco_; }
    const QString& usuario() const { return usuario_; }

private:
    QString servidor_;
    QString banco_;
    QString usuario_;
};

// No server answered at that name and port (wrong name, server stopped, a firewall), or it is not taking connections.
class ErroServidorInacessivel : public ErroConexao {
public:
    using ErroConexao::ErroConexao;
    // The connection waited its whole bound (connect_timeout) for an answer: how many seconds that was.
    ErroServidorInacessivel(const QString& mensagem, const QString& servidor, const QString& banco, const QString& usuario,
                            int segundosSemResposta)
        : ErroConexao(mensagem, servidor, banco, usuario), segundosSemResposta_(segundosSemResposta)
    {}
    int segundosSemResposta() const { return segundosSemResposta_; }

private:
    int segundosSemResposta_ = 0;
};

// The server answered, but has no database of that name.
class ErroBancoInexistente : public ErroConexao {
public:
    using ErroConexao::ErroConexao;
};

// The server refused the user: the password given was wrong.
class ErroAutenticacao : public ErroConexao {
public:
    using ErroConexao::ErroConexao;
};

// The server asked for a password that the connection parameters and libpq's own sources did not give.
class ErroSenhaNecessaria : public ErroAutenticacao {
public:
    using ErroAutenticacao::ErroAutenticacao;
};

// The database exists, but the user may not connect to it.
class ErroAcessoNegado : public ErroConexao {
public:
    using ErroConexao::ErroConexao;
};

// The session or the server failed rather than the statement: no table is to blame, so a merge never turns one of
// these into an "erro:" line; the group or batch in hand is rolled back instead.
class ErroAmbiente : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// The connection to the server was lost (server stopped, backend terminated).
class ErroConexaoPerdida : public ErroAmbiente {
public:
    using ErroAmbiente::ErroAmbiente;
};

// Another session stood in the way: a lock, a deadlock, a serialization failure.
class ErroConcorrencia : public ErroAmbiente {
public:
    using ErroAmbiente::ErroAmbiente;
};

// A lock held by another session for longer than the connection's lock_timeout.
class ErroBloqueio : public ErroConcorrencia {
public:
    using ErroConcorrencia::ErroConcorrencia;
};

// A deadlock or serialization failure: the server rolled the transaction back, and running it again is safe.
class ErroImpasse : public ErroConcorrencia {
public:
    using ErroConcorrencia::ErroConcorrencia;
};

// The server ran short of something (memory, disk, connections) or failed on its own side.
class ErroRecursos : public ErroAmbiente {
public:
    using ErroAmbiente::ErroAmbiente;
};

// The database takes no writes: a standby server, or a database or role with default_transaction_read_only on.
class ErroSomenteLeitura : public ErroAmbiente {
public:
    using ErroAmbiente::ErroAmbiente;
};

// The statement was cancelled (a cancel request, a statement timeout, an administrator).
class ErroCancelado : public ErroAmbiente {
public:
    using ErroAmbiente::ErroAmbiente;
};

// The run was stopped on purpose through ConexaoPg::interrompe(): the statement in progress was cancelled, or the
// next one was never sent. Whatever transaction was open is rolled back.
class ErroInterrompido : public ErroCancelado {
public:
    using ErroCancelado::ErroCancelado;
};

// The statement names a table that the database lacks.
class ErroTabelaInexistente : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// The role may not do what the statement asks.
class ErroPrivilegio : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// The store's server is older than the oldest the tool runs on; refused at connection, before anything is read.
class ErroServidorAntigo : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// Rows of a query, read as text and whole numbers. Cheap to copy (shared).
class Resultado {
public:
    int linhas() const;
    int colunas() const;
    int coluna(const QString& nome) const; // -1 when absent
    bool nulo(int linha, int coluna) const;
    QString texto(int linha, int coluna) const; // null QString for SQL null
    qint64 inteiro(int linha, int coluna) const; // 0 for SQL null
    bool booleano(int linha, int coluna) const; // false for SQL null
    // The same by the column's name as the query spelled it; a name the query lacks throws.
    bool nulo(int linha, const QString& nomeColuna) const;
    QString texto(int linha, const QString& nomeColuna) const;
    qint64 inteiro(int linha, const QString& nomeColuna) const;
    bool booleano(int linha, const QString& nomeColuna) const;
    qint64 linhasAfetadas() const; // for UPDATE/DELETE/INSERT

private:
    friend class ConexaoPg;
    int indice(const QString& nomeColuna) const;
    // Only a statement that ran makes one: there is no empty result to read from.
    explicit Resultado(std::shared_ptr<const struct ResultadoImpl> r);
    std::shared_ptr<const struct ResultadoImpl> r_;
};

// A SQL_ASCII store holds whatever bytes its programs wrote, in practice the store computers' code page: its text is
// read as Windows-1252 and written back to the very same bytes. The five bytes Windows-1252 leaves undefined read as
// the C1 controls of the same number, so that every byte but NUL goes and comes back unchanged.
QString DeWindows1252(QByteArrayView bytes);
// A character Windows-1252 lacks goes as its UTF-8 bytes: such a store takes any byte, and no text is refused.
QByteArray ParaWindows1252(QStringView texto);
// The server's own words about a SQL_ASCII store: its message catalog's UTF-8 around the store's bytes, each part read
// as what it is.
QString DeMensagemMista(QByteArrayView bytes);

// A whole-number array in PostgreSQL's literal form ("{1,2,3}"): a parameter as it stands, or quoted into a statement.
QString ListaSql(const QList<qint64>& valores);

class ConexaoPg {
public:
    // Opens a connection from name/value pairs (libpq keywords) without ever building a connection string.
    explicit ConexaoPg(const QList<QPair<QByteArray, QByteArray>>& parametros);
    ~ConexaoPg();
    ConexaoPg(const ConexaoPg&) = delete;
    ConexaoPg& operator=(const ConexaoPg&) = delete;

    // One statement with bound parameters ($1, $2, ...). Throws ErroBanco on failure, the statement's text on it.
    Resultado executa(const QString& sql, const Parametros& parametros = {});
    Resultado executa(const Comando& comando);
    // Several statements without parameters, in one round trip.
    void executaScript(const QString& sql);
    // One statement that is sent even after interrompe(): the record of how a stopped run ended.
    Resultado registra(const QString& sql, const Parametros& parametros = {});

    // Stops the work on this connection: the statement in progress is cancelled on the server, and every later
    // statement throws ErroInterrompido without being sent (the rollbacks of Transacao and PontoDeSalvamento still
    // go through). Safe from any thread and from a signal handler: an atomic store and PQcancel only.
    void interrompe() noexcept;
    bool interrompida() const noexcept;

    bool emTransacao() const;
    // Server process id of this connection (pg_backend_pid()).
    int pidServidor() const;
    QString usuario() const;
    QString banco() const;
    // The store's encoding as the server declared it at connection (SQL_ASCII, LATIN1, WIN1252, UTF8, ...). A store in
    // SQL_ASCII is read and written in its own bytes (see DeWindows1252); any other is converted to UTF-8 by the server.
    const QString& codificacaoServidor() const;
    // The server's version and what it offers, read at connection.
    const Servidor& servidor() const;
    // The schema the store lives in: that of mercador as the role's own search_path found it at connection (failing
    // that, the role's current schema). The connection's search_path is then pinned to pg_catalog, this schema and
    // pg_temp last, so no object of the store's can stand in for a server function and no other schema's table for the
    // store's. `caminhoDoPapel` is the role's search_path as it was, its schemas in order.
    const QString& esquema() const;
    const QStringList& caminhoDoPapel() const;
    // A savepoint name not yet used on this connection.
    QString novoSavepoint();

    // Called after every statement sent on this connection with its text and how long it took (the run log's trace
    // of a run's SQL); none by default.
    using RegistroComando = std::function<void(const QString& sql, qint64 microssegundos, bool falhou)>;
    void registraComandos(RegistroComando registro);

private:
    friend class Transacao;
    friend class PontoDeSalvamento;
    // A rollback, sent even after interrompe(): it is what leaves the store as it was.
    void desfaz(const QString& sql);
    void fixaCaminho();
    Resultado envia(const QString& sql, const Parametros& parametros, bool script, bool interrompivel);
    Resultado manda(const QString& sql, const Parametros& parametros, bool script, bool interrompivel);

    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A transaction that rolls back when destroyed without commit(). Inside a transaction already open on the
// connection it becomes a savepoint, so a dry run can wrap a whole merge in one transaction.
class Transacao {
public:
    explicit Transacao(ConexaoPg& conexao);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;
    void commit();

private:
    ConexaoPg& c_;
    QString savepoint_; // empty: a real transaction
    bool fechada_ = false;
};

// A savepoint that is rolled back to when destroyed without libera().
class PontoDeSalvamento {
public:
    explicit PontoDeSalvamento(ConexaoPg& conexao);
    ~PontoDeSalvamento();
    PontoDeSalvamento(const PontoDeSalvamento&) = delete;
    PontoDeSalvamento& operator=(const PontoDeSalvamento&) = delete;
    void libera();
    void desfaz();

private:
    ConexaoPg& c_;
    QString nome_;
    bool fechado_ = false;
};

// Runs `passo` in a savepoint of its own and keeps what it did. A statement the store refuses (a constraint, a
// privilege, a table gone: any plain ErroBanco) rolls the savepoint back and gives nothing: false, or an empty
// optional of what `passo` returns. A failure of the session or the server (ErroAmbiente) is no refusal and goes on up.
template <typename Passo>
auto TentaNoPonto(ConexaoPg& conexao, Passo&& passo)
{
    using Retorno = std::invoke_result_t<Passo&>;
    PontoDeSalvamento ponto(conexao);
    if constexpr (std::is_void_v<Retorno>) {
        try {
            passo();
            ponto.libera();
            return true;
        } catch (const ErroAmbiente&) {
            throw;
        } catch (const ErroBanco&) {
            ponto.desfaz();
            return false;
        }
    } else {
        try {
            std::optional<Retorno> r(passo());
            ponto.libera();
            return r;
        } catch (const ErroAmbiente&) {
            throw;
        } catch (const ErroBanco&) {
            ponto.desfaz();
            return std::optional<Retorno>();
        }
    }
}

// The same, where a refusal has an answer of its own: `recusado(erro)` runs once the savepoint is rolled back, and
// what it returns is returned.
template <typename Passo, typename Recusa>
auto TentaNoPonto(ConexaoPg& conexao, Passo&& passo, Recusa&& recusado) -> std::invoke_result_t<Passo&>
{
    PontoDeSalvamento ponto(conexao);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Passo&>>) {
            passo();
            ponto.libera();
        } else {
            auto r = passo();
            ponto.libera();
            return r;
        }
    } catch (const ErroAmbiente&) {
        throw;
    } catch (const ErroBanco& e) {
        ponto.desfaz();
        return recusado(e);
    }
}

// The server settings under which one read of several tables is shared out among the server's parallel workers, up
// to `trabalhadores` of them as far as the server allows. It gives a read no more workers than its largest table would
// get alone, three for a table of 100 MB, unless told that a smaller part of a table is worth a worker: at 64 kB, such
// a table gets seven, one for each of eight tables besides this session (on a large store, 0.27 s a read against 0.39 s
// at 512 kB).
Ajustes LeituraRepartida(ConexaoPg& conexao, qint64 trabalhadores);

// Sets `ajustes` for the rest of the transaction (set local) and returns what the settings the server has were.
Ajustes DefineLocal(ConexaoPg& conexao, const Ajustes& ajustes);

// Runs `passo` with each server setting of `ajustes` at its value within the transaction, then puts back what they
// were. A failure of `passo` leaves the settings to the savepoint or the transaction that the failure undoes.
template <typename Passo>
void ComAjustes(ConexaoPg& conexao, const Ajustes& ajustes, Passo&& passo)
{
    const Ajustes antigos = DefineLocal(conexao, ajustes);
    passo();
    DefineLocal(conexao, antigos);
}

template <typename Passo>
void ComAjuste(ConexaoPg& conexao, const QString& nome, const QString& valor, Passo&& passo)
{
    ComAjustes(conexao, {{nome, valor}}, std::forward<Passo>(passo));
}

// Appends rows to one table, setting only the columns given.
class TabelaInsercao {
public:
    TabelaInsercao(ConexaoPg& conexao, const QString& tabela);
    void insere(const QList<QPair<QString, QVariant>>& campos);

private:
    ConexaoPg& c_;
    QString tabela_;
};

} // namespace dados
