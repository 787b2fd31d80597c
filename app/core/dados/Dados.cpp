#include "app/core/dados/Dados.h"

#include <QElapsedTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include <poll.h>

namespace dados {

namespace {

struct FechaConexao {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct LiberaCancelamento {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
struct LimpaResultado {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultadoPg = std::unique_ptr<PGresult, LimpaResultado>;

} // namespace

struct ResultadoImpl {
    ResultadoPg r;
    bool windows1252 = false; // the store is SQL_ASCII: its bytes are read as Windows-1252
};

namespace {

// Windows-1252's 0x80..0x9F; its five undefined bytes are the C1 controls of the same number.
constexpr char16_t Faixa80[32]
    = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t DeByte(uchar b) { return b >= 0x80 && b < 0xA0 ? Faixa80[b - 0x80] : char16_t(b); }

// The length of a well-formed UTF-8 sequence at the start of `b`, or 0.
qsizetype SequenciaUtf8(QByteArrayView b)
{
    const uchar lider = uchar(b[0]);
    const qsizetype n = lider >= 0xC2 && lider <= 0xDF ? 2 : lider >= 0xE0 && lider <= 0xEF ? 3 : lider >= 0xF0 && lider <= 0xF4 ? 4 : 0;
    if (n == 0 || b.size() < n)
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    const uchar segundo = uchar(b[1]);
    const uchar minimo = lider == 0xE0 ? 0xA0 : lider == 0xF0 ? 0x90 : 0x80;
    const uchar maximo = lider == 0xED ? 0x9F : lider == 0xF4 ? 0x8F : 0xBF;
    if (segundo < minimo || segundo > maximo)
        return 0;
    for (qsizetype i = 2; i < n; ++i)
        if ((uchar(b[i]) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

QString DeWindows1252(QByteArrayView bytes)
{
    QString texto(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        texto[i] = QChar(DeByte(uchar(bytes[i])));
    return texto;
}

QByteArray ParaWindows1252(QStringView texto)
{
    QByteArray bytes;
    bytes.reserve(texto.size());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const char16_t c = texto[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes += char(c);
            continue;
        }
        const auto* achado = std::find(std::begin(Faixa80), std::end(Faixa80), c);
        if (achado != std::end(Faixa80)) {
            bytes += char(0x80 + (achado - std::begin(Faixa80)));
            continue;
        }
        const qsizetype n = texto[i].isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate() ? 2 : 1;
        bytes += texto.mid(i, n).toUtf8();
        i += n - 1;
    }
    return bytes;
}

QString DeMensagemMista(QByteArrayView bytes)
{
    QString texto;
    texto.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = uchar(bytes[i]) < 0x80 ? 0 : SequenciaUtf8(bytes.sliced(i));
        if (n > 0) {
            texto += QString::fromUtf8(bytes.sliced(i, n));
            i += n;
        } else {
            texto += QChar(DeByte(uchar(bytes[i++])));
        }
    }
    return texto;
}

namespace {

// The server's words: UTF-8, or for a SQL_ASCII store its catalog's text around the store's bytes.
QString Mensagem(const char* texto, bool misto) { return misto ? DeMensagemMista(QByteArrayView(texto)) : QString::fromUtf8(texto); }

QString mensagemDe(PGconn* c, bool misto = false) { return Mensagem(PQerrorMessage(c), misto).trimmed(); }

// Past this a detail or a hint is cut: a trigger's or a constraint's detail can quote whole rows.
constexpr qsizetype MaximoParte = 1000;

QString Parte(const PGresult* r, int campo, bool misto)
{
    const char* texto = PQresultErrorField(r, campo);
    if (!texto)
        return {};
    const QString t = Mensagem(texto, misto).trimmed();
    return t.size() > MaximoParte ? t.left(MaximoParte) + QStringLiteral(" […]") : t;
}

// The server's message as a person reads it: its first line, detail and hint, never the context nor the statement
// the server quotes with it, which for a batch holds every code of the batch (hundreds of kilobytes).
QString MensagemDoServidor(const PGresult* r, bool misto)
{
    if (!r || !PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))
        return r ? Mensagem(PQresultErrorMessage(r), misto).trimmed().left(4 * MaximoParte) : QString();
    const char* gravidade = PQresultErrorField(r, PG_DIAG_SEVERITY);
    QString m = QString::fromUtf8(gravidade ? gravidade : "ERROR") + QStringLiteral(":  ") + Parte(r, PG_DIAG_MESSAGE_PRIMARY, misto);
    if (const QString detalhe = Parte(r, PG_DIAG_MESSAGE_DETAIL, misto); !detalhe.isEmpty())
        m += QStringLiteral("\nDETAIL:  ") + detalhe;
    if (const QString dica = Parte(r, PG_DIAG_MESSAGE_HINT, misto); !dica.isEmpty())
        m += QStringLiteral("\nHINT:  ") + dica;
    return m;
}

[[noreturn]] void lancaErro(PGconn* c, const PGresult* r, bool misto)
{
    QString mensagem = MensagemDoServidor(r, misto);
    if (mensagem.isEmpty())
        mensagem = mensagemDe(c, misto);
    const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const QString sqlstate = QString::fromLatin1(estado ? estado : "");
    const QStringView classe = QStringView(sqlstate).left(2);
    const char* primaria = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString motivo = primaria ? Mensagem(primaria, misto) : QString();
    // A server that went away does not always leave libpq knowing it yet (after an immediate shutdown the status
    // still reads OK): an error that no server sent, or a shutdown or connection error, means the same.
    if (PQstatus(c) == CONNECTION_BAD || sqlstate.isEmpty() || classe == u"08" || sqlstate == u"57P01" || sqlstate == u"57P02"
        || sqlstate == u"57P03")
        throw ErroConexaoPerdida(mensagem, sqlstate);
    if (sqlstate == u"55P03")
        throw ErroBloqueio(QStringLiteral("Outra sessão mantém bloqueado um registro ou uma tabela de que este comando precisa, "
                                          "e a espera passou do limite (%1).")
                               .arg(mensagem),
                           sqlstate);
    if (sqlstate == u"40P01" || sqlstate == u"40001")
        throw ErroImpasse(mensagem, sqlstate);
    if (classe == u"40")
        throw ErroConcorrencia(mensagem, sqlstate);
    if (sqlstate == u"57014")
        throw ErroCancelado(mensagem, sqlstate);
    if (sqlstate == u"25006")
        throw ErroSomenteLeitura(mensagem, sqlstate, motivo);
    if (classe == u"53" || classe == u"58")
        throw ErroRecursos(mensagem, sqlstate);
    if (classe == u"57")
        throw ErroAmbiente(mensagem, sqlstate);
    if (sqlstate == u"42P01")
        throw ErroTabelaInexistente(mensagem, sqlstate, motivo);
    if (sqlstate == u"42501")
        throw ErroPrivilegio(mensagem, sqlstate, motivo);
    throw ErroBanco(mensagem, sqlstate, motivo);
}

QString valorDe(const QList<QPair<QByteArray, QByteArray>>& parametros, const char* chave)
{
    for (const auto& [k, v] : parametros)
        if (k == chave)
            return QString::fromUtf8(v);
    return {};
}

// Whether `banco` exists, asked of the maintenance database with the same server and credentials; nullopt when
// that connection fails too.
std::optional<bool> bancoExiste(const std::vector<const char*>& chaves, std::vector<const char*> valores, const QString& banco)
{
    for (size_t i = 0; chaves[i]; ++i)
        if (qstrcmp(chaves[i], "dbname") == 0)
            valores[i] = "postgres";
    std::unique_ptr<PGconn, FechaConexao> sonda(PQconnectdbParams(chaves.data(), valores.data(), 0));
    if (!sonda || PQstatus(sonda.get()) != CONNECTION_OK)
        return std::nullopt;
    Comando sql(QStringLiteral("select 1 from pg_database where datname = :banco"));
    sql.valor(QStringLiteral("banco"), banco);
    const QByteArray texto = sql.texto().toUtf8();
    const QByteArray nome = sql.parametros().first().toString().toUtf8();
    const char* parametro[] = {nome.constData()};
    ResultadoPg r(PQexecParams(sonda.get(), texto.constData(), 1, nullptr, parametro, nullptr, nullptr, 0));
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        return std::nullopt;
    return PQntuples(r.get()) > 0;
}

[[noreturn]] void lancaErroConexao(PGconn* c, const QList<QPair<QByteArray, QByteArray>>& parametros,
                                   const std::vector<const char*>& chaves, const std::vector<const char*>& valores, qint64 ms)
{
    const QString mensagem = mensagemDe(c);
    const QString servidor = valorDe(parametros, "host");
    const QString banco = valorDe(parametros, "dbname");
    const QString usuario = valorDe(parametros, "user");
    // The attempt took its whole bound: nothing answered in time. The ping below would wait as long again.
    if (const int espera = valorDe(parametros, "connect_timeout").toInt(); espera > 0 && ms >= qint64(espera) * 1000 - 50)
        throw ErroServidorInacessivel(mensagem, servidor, banco, usuario, espera);
    if (PQconnectionNeedsPassword(c))
        throw ErroSenhaNecessaria(mensagem, servidor, banco, usuario);
    if (PQconnectionUsedPassword(c))
        throw ErroAutenticacao(mensagem, servidor, banco, usuario);
    // A ping with the same parameters tells a server that is not there from one that answered and said no.
    switch (PQpingParams(chaves.data(), valores.data(), 0)) {
    case PQPING_NO_RESPONSE:
    case PQPING_REJECT:
        throw ErroServidorInacessivel(mensagem, servidor, banco, usuario);
    case PQPING_NO_ATTEMPT:
        throw ErroBanco(mensagem);
    case PQPING_OK:
        break;
    }
    const std::optional<bool> existe = bancoExiste(chaves, valores, banco);
    if (existe == false)
        throw ErroBancoInexistente(mensagem, servidor, banco, usuario);
    if (existe == true)
        throw ErroAcessoNegado(mensagem, servidor, banco, usuario);
    throw ErroConexao(mensagem, servidor, banco, usuario);
}

QByteArray textoParametro(const QVariant& v, bool windows1252)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QByteArray::number(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    default:
        break;
    }
    const QString texto = v.toString();
    // libpq would cut the text at a NUL, and a lone surrogate would reach the server as U+FFFD: either way the
    // statement would run with a value other than the one given.
    if (texto.contains(QChar(u'\0')) || !texto.isValidUtf16())
        throw ErroBanco(QStringLiteral("O texto informado contém um caractere que o banco de dados não aceita "
                                       "(caractere nulo ou UTF-16 inválido)."));
    return windows1252 ? ParaWindows1252(texto) : texto.toUtf8();
}

} // namespace

// ---- Resultado

Resultado::Resultado(std::shared_ptr<const ResultadoImpl> r) : r_(std::move(r)) {}

int Resultado::linhas() const { return PQntuples(r_->r.get()); }
int Resultado::colunas() const { return PQnfields(r_->r.get()); }
int Resultado::coluna(const QString& nome) const
{
    // Quoted so that the name matches exactly as the query spelled it.
    const QByteArray citado = QByteArray(1, '"') + nome.toUtf8() + '"';
    return PQfnumber(r_->r.get(), citado.constData());
}
bool Resultado::nulo(int linha, int coluna) const { return PQgetisnull(r_->r.get(), linha, coluna); }
QString Resultado::texto(int linha, int coluna) const
{
    if (nulo(linha, coluna))
        return {};
    const QByteArrayView bytes(PQgetvalue(r_->r.get(), linha, coluna), PQgetlength(r_->r.get(), linha, coluna));
    return r_->windows1252 ? DeWindows1252(bytes) : QString::fromUtf8(bytes);
}
qint64 Resultado::inteiro(int linha, int coluna) const
{
    if (nulo(linha, coluna))
        return 0;
    bool ok = false;
    const qint64 v = QByteArray(PQgetvalue(r_->r.get(), linha, coluna)).toLongLong(&ok);
    if (!ok)
        throw ErroBanco(QStringLiteral("valor não inteiro na coluna %1: %2")
                            .arg(QString::fromUtf8(PQfname(r_->r.get(), coluna)), texto(linha, coluna)));
    return v;
}
bool Resultado::booleano(int linha, int coluna) const
{
    // The server's text form of a boolean; null is false.
    return !nulo(linha, coluna) && PQgetvalue(r_->r.get(), linha, coluna)[0] == 't';
}
int Resultado::indice(const QString& nomeColuna) const
{
    const int c = coluna(nomeColuna);
    if (c < 0)
        throw ErroBanco(QStringLiteral("coluna inexistente: %1").arg(nomeColuna));
    return c;
}
bool Resultado::nulo(int linha, const QString& nomeColuna) const { return nulo(linha, indice(nomeColuna)); }
QString Resultado::texto(int linha, const QString& nomeColuna) const { return texto(linha, indice(nomeColuna)); }
qint64 Resultado::inteiro(int linha, const QString& nomeColuna) const { return inteiro(linha, indice(nomeColuna)); }
bool Resultado::booleano(int linha, const QString& nomeColuna) const { return booleano(linha, indice(nomeColuna)); }
qint64 Resultado::linhasAfetadas() const { return QByteArray(PQcmdTuples(r_->r.get())).toLongLong(); }

// ---- ConexaoPg

struct ConexaoPg::Impl {
    std::unique_ptr<PGconn, FechaConexao> c;
    // Made once at connect time, so that interrompe() never allocates (signal handlers).
    std::unique_ptr<PGcancel, LiberaCancelamento> cancelamento;
    std::atomic<bool> parar{false};
    int proximoSavepoint = 0;
    QString codificacao; // the server's encoding
    Servidor servidor;
    QString esquema;
    QStringList caminhoDoPapel;
    bool windows1252 = false; // SQL_ASCII: the store's own bytes, read as Windows-1252
    ConexaoPg::RegistroComando registro;

    void cancela() const noexcept
    {
        char erro[256];
        if (cancelamento)
            PQcancel(cancelamento.get(), erro, sizeof erro);
    }
};

namespace {

// While a statement runs and a stop is asked for, the cancel request is sent again at this interval: one sent just
// before the statement reached the server finds nothing to cancel.
constexpr int IntervaloCancelamentoMs = 250;

// The server's version. MESCLAR_VERSAO_SERVIDOR may say an older one (never a newer one): the tests' way to meet a
// server older than any they can start.
int VersaoDoServidor(PGconn* c)
{
    const int real = PQserverVersion(c);
    bool ok = false;
    const int dita = qEnvironmentVariableIntValue("MESCLAR_VERSAO_SERVIDOR", &ok);
    return ok && dita > 0 && dita < real ? dita : real;
}

} // namespace

ConexaoPg::ConexaoPg(const QList<QPair<QByteArray, QByteArray>>& parametros) : d_(std::make_unique<Impl>())
{
    std::vector<const char*> chaves;
    std::vector<const char*> valores;
    for (const auto& [chave, valor] : parametros) {
        chaves.push_back(chave.constData());
        valores.push_back(valor.constData());
    }
    chaves.push_back(nullptr);
    valores.push_back(nullptr);
    // expand_dbname = 0: a dbname value is only ever a name, never a connection string.
    QElapsedTimer relogio;
    relogio.start();
    d_->c.reset(PQconnectdbParams(chaves.data(), valores.data(), 0));
    if (!d_->c)
        throw ErroBanco(QStringLiteral("sem memória para abrir a conexão"));
    if (PQstatus(d_->c.get()) != CONNECTION_OK)
        lancaErroConexao(d_->c.get(), parametros, chaves, valores, relogio.elapsed());
    d_->cancelamento.reset(PQgetCancel(d_->c.get()));
    d_->servidor = Servidor(VersaoDoServidor(d_->c.get()));
    if (!d_->servidor.suportado())
        throw ErroServidorAntigo(QStringLiteral("O servidor da loja é o PostgreSQL %1; a ferramenta funciona com o %2 ou mais novo. "
                                                "Nada foi alterado.")
                                     .arg(d_->servidor.principal(), Servidor(Servidor::MaisAntigo).principal()));
    const char* codificacao = PQparameterStatus(d_->c.get(), "server_encoding");
    d_->codificacao = QString::fromLatin1(codificacao ? codificacao : "");
    // A SQL_ASCII store hands its bytes to a UTF-8 client only if they are valid UTF-8, which a store begun on
    // Windows's are not: its bytes come over as they are, and the tool reads and writes them itself.
    if (d_->codificacao == u"SQL_ASCII") {
        if (PQsetClientEncoding(d_->c.get(), "SQL_ASCII") != 0)
            lancaErro(d_->c.get(), nullptr, true);
        d_->windows1252 = true;
    }
    fixaCaminho();
    // Notices (e.g. "there is no transaction in progress") are not the user's business.
    PQsetNoticeProcessor(
        d_->c.get(), [](void*, const char*) {}, nullptr);
}

ConexaoPg::~ConexaoPg() = default;

void ConexaoPg::interrompe() noexcept
{
    d_->parar.store(true);
    d_->cancela();
}

bool ConexaoPg::interrompida() const noexcept { return d_->parar.load(); }

Resultado ConexaoPg::executa(const QString& sql, const Parametros& parametros) { return envia(sql, parametros, false, true); }

Resultado ConexaoPg::executa(const Comando& comando) { return envia(comando.texto(), comando.parametros(), false, true); }

void ConexaoPg::registraComandos(RegistroComando registro) { d_->registro = std::move(registro); }

Resultado ConexaoPg::registra(const QString& sql, const Parametros& parametros) { return envia(sql, parametros, false, false); }

void ConexaoPg::executaScript(const QString& sql) { envia(sql, {}, true, true); }

void ConexaoPg::desfaz(const QString& sql) { envia(sql, {}, true, false); }

namespace {

bool Manda(PGconn* c, const QByteArray& texto, const Parametros& parametros, bool script, bool windows1252)
{
    if (script)
        return PQsendQuery(c, texto.constData());
    std::vector<QByteArray> textos;
    std::vector<const char*> valores;
    textos.reserve(parametros.size());
    for (const QVariant& p : parametros) {
        if (p.isNull()) {
            textos.emplace_back();
            valores.push_back(nullptr);
        } else {
            textos.push_back(textoParametro(p, windows1252));
            valores.push_back(textos.back().constData());
        }
    }
    return PQsendQueryParams(c, texto.constData(), int(valores.size()), nullptr, valores.data(), nullptr, nullptr, 0);
}

// Waits for the server's answer; while `pedeCancelar` holds, asks the server to cancel now and then, so that a cancel
// that reached it just before the statement still takes effect.
void Aguarda(PGconn* c, const std::function<bool()>& pedeCancelar, const std::function<void()>& cancela)
{
    int esperaMs = 0;
    while (PQisBusy(c)) {
        pollfd p{PQsocket(c), POLLIN, 0};
        const int n = ::poll(&p, 1, 50);
        if (n > 0) {
            if (!PQconsumeInput(c))
                return; // the connection is gone: PQgetResult says so
            continue;
        }
        if (n < 0 && errno != EINTR)
            return;
        esperaMs += 50;
        if (pedeCancelar() && esperaMs >= IntervaloCancelamentoMs) {
            cancela();
            esperaMs = 0;
        }
    }
}

} // namespace

// Sent and waited for without blocking in libpq, so that a stop asked for while the statement runs is seen here too.
// A failure carries the statement's text; the trace, when asked for, gets every statement with its time.
Resultado ConexaoPg::envia(const QString& sql, const Parametros& parametros, bool script, bool interrompivel)
{
    QElapsedTimer relogio;
    relogio.start();
    try {
        Resultado r = manda(sql, parametros, script, interrompivel);
        if (d_->registro)
            d_->registro(sql, relogio.nsecsElapsed() / 1000, false);
        return r;
    } catch (ErroBanco& e) {
        e.defineComando(sql);
        if (d_->registro)
            d_->registro(sql, relogio.nsecsElapsed() / 1000, true);
        throw;
    }
}

Resultado ConexaoPg::manda(const QString& sql, const Parametros& parametros, bool script, bool interrompivel)
{
    static const QString Interrompida = QStringLiteral("Mesclagem interrompida a pedido do usuário.");
    if (interrompivel && interrompida())
        throw ErroInterrompido(Interrompida, QStringLiteral("57014"));
    PGconn* c = d_->c.get();
    if (!Manda(c, d_->windows1252 ? ParaWindows1252(sql) : sql.toUtf8(), parametros, script, d_->windows1252))
        lancaErro(c, nullptr, d_->windows1252);

    // As PQexec: the first error, else the last result.
    ResultadoPg escolhido;
    bool erro = false;
    for (;;) {
        Aguarda(
            c, [&] { return interrompivel && interrompida(); }, [&] { d_->cancela(); });
        PGresult* r = PQgetResult(c);
        if (!r)
            break;
        const auto st = PQresultStatus(r);
        const bool falhou = st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK;
        if (!erro) {
            escolhido.reset(r);
            erro = falhou;
        } else {
            PQclear(r);
        }
    }
    if (!escolhido || erro) {
        if (interrompivel && interrompida() && escolhido && PQstatus(c) == CONNECTION_OK) {
            const char* estado = PQresultErrorField(escolhido.get(), PG_DIAG_SQLSTATE);
            if (estado && QByteArrayView(estado) == "57014")
                throw ErroInterrompido(Interrompida, QStringLiteral("57014"));
        }
        lancaErro(c, escolhido.get(), d_->windows1252);
    }
    return Resultado(std::make_shared<const ResultadoImpl>(ResultadoImpl{std::move(escolhido), d_->windows1252}));
}

bool ConexaoPg::emTransacao() const { return PQtransactionStatus(d_->c.get()) != PQTRANS_IDLE; }

int ConexaoPg::pidServidor() const { return PQbackendPID(d_->c.get()); }

QString ConexaoPg::usuario() const { return QString::fromUtf8(PQuser(d_->c.get())); }

QString ConexaoPg::banco() const { return QString::fromUtf8(PQdb(d_->c.get())); }

const QString& ConexaoPg::codificacaoServidor() const { return d_->codificacao; }

const Servidor& ConexaoPg::servidor() const { return d_->servidor; }
const QString& ConexaoPg::esquema() const { return d_->esquema; }
const QStringList& ConexaoPg::caminhoDoPapel() const { return d_->caminhoDoPapel; }

void ConexaoPg::fixaCaminho()
{
    // Until the path is pinned the role's own may put any schema before pg_catalog, with functions and operators
    // of the same names: the first two statements call only qualified functions and no operator.
    const QString caminho
        = executa(QStringLiteral("select pg_catalog.array_to_string(pg_catalog.current_schemas(false), pg_catalog.chr(31))")).texto(0, 0);
    executa(QStringLiteral("select pg_catalog.set_config('search_path', 'pg_catalog', false)"));
    d_->caminhoDoPapel = caminho.split(QChar(31), Qt::SkipEmptyParts);
    Comando esquema(QStringLiteral(R"(select (select n.nspname::text
          from pg_class c
          join pg_namespace n on n.oid = c.relnamespace
          join unnest(string_to_array(:caminho, chr(31))) with ordinality as p(nome, ordem) on p.nome = n.nspname
         where c.relname = 'mercador'
         order by p.ordem
         limit 1))"));
    d_->esquema = executa(esquema.valor(QStringLiteral("caminho"), caminho)).texto(0, 0);
    if (d_->esquema.isEmpty())
        d_->esquema = d_->caminhoDoPapel.value(0);
    Comando fixa(QStringLiteral(R"(select set_config('search_path',
                  case when :esquema = '' then 'pg_catalog, pg_temp' else 'pg_catalog, ' || quote_ident(:esquema) || ', pg_temp' end,
                  false))"));
    fixa.trecho(QStringLiteral("esquema"), fixa.valor(d_->esquema));
    executa(fixa);
}

Ajustes LeituraRepartida(ConexaoPg& conexao, qint64 trabalhadores)
{
    Comando sql(QStringLiteral(R"(select greatest(current_setting('max_parallel_workers_per_gather')::int,
                least(:trabalhadores, current_setting('max_parallel_workers')::int))::text as trabalhadores,
       (least(pg_size_bytes(current_setting('min_parallel_table_scan_size')), 65536)
        / current_setting('block_size')::bigint)::text as parte)"));
    const Resultado r = conexao.executa(sql.valor(QStringLiteral("trabalhadores"), trabalhadores));
    return {{QStringLiteral("max_parallel_workers_per_gather"), r.texto(0, QStringLiteral("trabalhadores"))},
            {QStringLiteral("parallel_tuple_cost"), QStringLiteral("0.001")},
            {QStringLiteral("min_parallel_table_scan_size"), r.texto(0, QStringLiteral("parte"))}};
}

Ajustes DefineLocal(ConexaoPg& conexao, const Ajustes& ajustes)
{
    if (ajustes.isEmpty())
        return {};
    QStringList nomes, valores;
    for (const auto& [nome, valor] : ajustes) {
        nomes << nome;
        valores << valor;
    }
    // current_setting(…, true) is null for a setting the server does not have: that one is neither read nor set.
    Comando leitura(QStringLiteral(R"(select a.nome, current_setting(a.nome, true) as antes
  from unnest(string_to_array(:nomes, chr(31))) with ordinality as a(nome, n)
 where current_setting(a.nome, true) is not null
 order by a.n)"));
    const Resultado r = conexao.executa(leitura.valor(QStringLiteral("nomes"), nomes.join(QChar(31))));
    Comando escrita(QStringLiteral("select :escritas"));
    QStringList escritas;
    for (int i = 0; i < r.linhas(); ++i) {
        const QString nome = r.texto(i, QStringLiteral("nome"));
        const QString n = escrita.valor(nome);
        escritas << QStringLiteral("set_config(") + n + QStringLiteral(", ") + escrita.valor(valores[nomes.indexOf(nome)])
                + QStringLiteral(", true)");
    }
    if (!escritas.isEmpty())
        conexao.executa(escrita.trecho(QStringLiteral("escritas"), escritas.join(QStringLiteral(", "))));
    Ajustes antes;
    for (int i = 0; i < r.linhas(); ++i)
        antes << qMakePair(r.texto(i, QStringLiteral("nome")), r.texto(i, QStringLiteral("antes")));
    return antes;
}

QString ConexaoPg::novoSavepoint() { return QStringLiteral("sp") + QString::number(++d_->proximoSavepoint); }

// ---- Transacao / PontoDeSalvamento

Transacao::Transacao(ConexaoPg& conexao) : c_(conexao)
{
    if (c_.emTransacao()) {
        savepoint_ = c_.novoSavepoint();
        c_.executa(QStringLiteral("savepoint ") + savepoint_);
    } else {
        c_.executa(QStringLiteral("begin"));
    }
}

Transacao::~Transacao()
{
    if (fechada_)
        return;
    try {
        if (savepoint_.isEmpty())
            c_.desfaz(QStringLiteral("rollback"));
        else
            c_.desfaz(QStringLiteral("rollback to savepoint ") + savepoint_ + QStringLiteral("; release savepoint ") + savepoint_);
    } catch (...) {
        // The connection is gone or broken: the server rolls back on its own.
    }
}

void Transacao::commit()
{
    if (savepoint_.isEmpty())
        c_.executa(QStringLiteral("commit"));
    else
        c_.executa(QStringLiteral("release savepoint ") + savepoint_);
    fechada_ = true;
}

PontoDeSalvamento::PontoDeSalvamento(ConexaoPg& conexao) : c_(conexao), nome_(conexao.novoSavepoint())
{
    c_.executa(QStringLiteral("savepoint ") + nome_);
}

PontoDeSalvamento::~PontoDeSalvamento()
{
    if (fechado_)
        return;
    try {
        desfaz();
    } catch (...) {
    }
}

void PontoDeSalvamento::libera()
{
    c_.executa(QStringLiteral("release savepoint ") + nome_);
    fechado_ = true;
}

void PontoDeSalvamento::desfaz()
{
    fechado_ = true;
    c_.desfaz(QStringLiteral("rollback to savepoint ") + nome_ + QStringLiteral("; release savepoint ") + nome_);
}

// ---- TabelaInsercao

TabelaInsercao::TabelaInsercao(ConexaoPg& conexao, const QString& tabela) : c_(conexao), tabela_(tabela) {}

void TabelaInsercao::insere(const QList<QPair<QString, QVariant>>& campos)
{
    Comando sql(QStringLiteral("insert into :tabela (:colunas) values (:valores)"));
    QStringList nomes;
    QStringList valores;
    for (const auto& [nome, valor] : campos) {
        nomes << nome;
        valores << sql.valor(valor);
    }
    sql.trecho(QStringLiteral("tabela"), tabela_)
        .trecho(QStringLiteral("colunas"), nomes.join(u','))
        .trecho(QStringLiteral("valores"), valores.join(u','));
    c_.executa(sql);
}

QString ListaSql(const QList<qint64>& valores)
{
    // Grown in place: a list of a few hundred thousand codes kept as a string each would cost several times its text.
    QString texto;
    texto.reserve(2 + valores.size() * 8);
    texto += u'{';
    for (qsizetype i = 0; i < valores.size(); ++i) {
        if (i > 0)
            texto += u',';
        texto += QString::number(valores[i]);
    }
    texto += u'}';
    return texto;
}

} // namespace dados
