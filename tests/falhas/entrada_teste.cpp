#include "app/core/dados/ConexaoBanco.h"
#include "app/core/textos/Diagnostico.h"
#include "common/Inis.h"
#include "tests/falhas/Invariantes.h"
#include "tests/support/MotorTeste.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using dados::AbreConexao;
using dados::ArquivoConfiguracaoFerramenta;
using dados::PedeSenha;
using dados::UsuarioBanco;
using mesclagem::Mescla;
using regras::OpcoesMesclagem;

// Bad input reaches the user as a clear error before anything in the store changes.
class EntradaRuim : public MotorTeste {
protected:
    void SetUp() override
    {
        MotorTeste::SetUp();
        ASSERT_TRUE(pasta_.isValid());
        casaAntiga_ = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(pasta_.path()));
        qputenv("PGPASSFILE", "/nao/existe");
        executa(Invariantes::carga(3));
        retrato_ = retrato();
    }
    void TearDown() override
    {
        EXPECT_EQ(retrato(), retrato_) << "a loja mudou";
        qputenv("HOME", casaAntiga_);
        qunsetenv("PGPASSFILE");
        MotorTeste::TearDown();
    }
    // Every store table, row by row.
    QStringList retrato() const
    {
        QStringList r;
        for (const QString& t : TabelasDaLoja())
            r << tabela(QStringLiteral("select * from %1 order by 1, 2").arg(t));
        return r;
    }
    void escreveArquivo(const QByteArray& conteudo) const
    {
        QDir().mkpath(pasta_.path() + QStringLiteral("/ini"));
        QFile f(pasta_.path() + QStringLiteral("/ini/config.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(conteudo);
    }
    // Opens the connection as a run does and, when it opens, merges with the barcode box empty.
    QString roda(const PedeSenha& pede = {}, const QString& usuario = {}) const
    {
        conexao_.reset();
        try {
            conexao_ = AbreConexao(local_, pede, usuario);
        } catch (const dados::ErroBanco& e) {
            EXPECT_FALSE(conexao_);
            EXPECT_FALSE(e.mensagem().isEmpty());
            // What the technician reads: the sentence and, below it, the server's text.
            return textos::diagnostico::Texto(e);
        }
        return {};
    }
    QByteArray valido() const { return "[geral]\r\nserver=" + servidor().toUtf8() + "\r\nDatabase=" + nomeBanco().toUtf8() + "\r\n"; }

    QTemporaryDir pasta_;
    QByteArray casaAntiga_;
    // The installation folder as the path box would hold it, and the connection a run would open there.
    QString local_;
    mutable std::unique_ptr<dados::ConexaoPg> conexao_;
    QStringList retrato_;
};

TEST_F(EntradaRuim, ArquivoDeConfiguracao)
{
    QByteArray lixo(4096, '\0');
    QRandomGenerator sorte(3);
    for (char& b : lixo)
        b = char(sorte.bounded(256));
    QByteArray utf16be("\xFE\xFF", 2);
    for (QChar ch : QString::fromUtf8(valido()))
        utf16be += char(ch.unicode() >> 8), utf16be += char(ch.unicode() & 0xFF);
    QByteArray grande = valido();
    while (grande.size() < 10 * 1024 * 1024)
        grande += "linha=" + QByteArray(90, 'x') + "\r\n";

    struct Caso {
        const char* nome;
        std::optional<QByteArray> conteudo;
        const char* erro;
    }; // erro null: connects
    const Caso casos[] = {
        {"ausente", std::nullopt, "Não foi encontrado o arquivo de configuração"},
        {"vazio", QByteArray(), "não informa o banco de dados"},
        {"sem geral", "[outra]\r\nserver=x\r\nDatabase=y\r\n", "não informa o banco de dados"},
        // A NUL cuts the file: what it may have cut is refused, never read short.
        {"lixo binário", lixo, "tem um caractere nulo (byte 0) na linha 1"},
        {"NUL antes do banco", "[geral]\r\nserver=" + servidor().toUtf8() + QByteArray("\0\r\nDatabase=x\r\n", 15),
         "tem um caractere nulo (byte 0) na linha 2"},
        {"NUL depois do banco", valido() + QByteArray("\0[geral]\r\nDatabase=outro\r\n", 26), nullptr},
        {"UTF-16 BE com marca", utf16be, nullptr},
        {"10 MB", grande, nullptr},
        {"linha de 5000", "[geral]\r\nserver=" + servidor().toUtf8() + "\r\nDatabase=" + QByteArray(5000, 'b') + "\r\n", "does not exist"},
        {"linha longa antes", "; " + QByteArray(3000, 'c') + "\r\n" + QByteArray(3000, 'd') + "\r\n" + valido(), nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(pasta_.path() + QStringLiteral("/ini")).removeRecursively();
        if (c.conteudo)
            escreveArquivo(*c.conteudo);
        local_ = pasta_.path();
        QElapsedTimer relogio;
        relogio.start();
        const QString erro = roda();
        EXPECT_LT(relogio.elapsed(), 5000);
        if (c.erro) {
            EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        } else {
            ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
            EXPECT_EQ(conexao_->executa(QStringLiteral("select current_database()")).texto(0, 0), nomeBanco());
        }
        conexao_.reset();
    }
}

// A folder where the file should be answers at once, instead of the ten seconds of load retries.
TEST_F(EntradaRuim, PastaNoLugarDoArquivo)
{
    ASSERT_TRUE(QDir().mkpath(pasta_.path() + QStringLiteral("/ini/config.ini")));
    local_ = pasta_.path();
    QElapsedTimer relogio;
    relogio.start();
    const QString erro = roda();
    EXPECT_LT(relogio.elapsed(), 1000);
    EXPECT_TRUE(erro.contains(QStringLiteral("é uma pasta"))) << erro.toStdString();
}

// Values of config.ini stay plain values: none of them can set another connection parameter.
TEST_F(EntradaRuim, ServidorEBancoSaoValoresSimples)
{
    const QString s = servidor();
    const QString b = nomeBanco();
    struct Caso {
        QString server, database, erro;
    };
    const Caso casos[] = {
        {s, QStringLiteral("x host=/tmp/outro"), QStringLiteral("database \"x host=/tmp/outro\" does not exist")},
        {s, QStringLiteral("dbname=postgres"), QStringLiteral("database \"dbname=postgres\" does not exist")},
        {s, QStringLiteral("postgresql:///postgres"), QStringLiteral("does not exist")},
        {s, b + QStringLiteral(" sslmode=disable"), QStringLiteral("does not exist")},
        {s, b + QStringLiteral("' user='x"), QStringLiteral("does not exist")},
        {s, b + u' ', QStringLiteral("does not exist")},
        {s + QStringLiteral(" dbname=postgres"), b, s + QStringLiteral(" dbname=postgres")},
        {s + QStringLiteral("' port='5433"), b, QString()},
        {QStringLiteral("host=") + s, b, QString()},
        {u'"' + s + u'"', b, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.server.toStdString() + " / " + c.database.toStdString());
        escreveConfig(pasta_.path(), c.server, c.database);
        local_ = pasta_.path();
        const QString erro = roda();
        EXPECT_FALSE(erro.isEmpty());
        EXPECT_TRUE(erro.contains(c.erro)) << erro.toStdString();
        // The server named is the one tried: the error names the test server's socket when the database is wrong.
        if (c.server == s) {
            EXPECT_TRUE(erro.contains(s)) << erro.toStdString();
        }
    }
}

TEST_F(EntradaRuim, PastaDoSistema)
{
    QTemporaryDir raiz;
    const QString acentuada = raiz.path() + QStringLiteral("/Loja São João 日本 😀");
    escreveConfig(acentuada, servidor(), nomeBanco());
    struct Caso {
        QString pasta;
        QString erro; // part of the text; empty: it connects
    };
    const QString naoExiste = QStringLiteral("não existe ou não pode ser aberta. Confira o local de instalação informado");
    const Caso casos[] = {
        {QString(), QStringLiteral("O local de instalação não foi informado.")},
        {QStringLiteral("/nao/existe/loja"), QStringLiteral("A pasta do sistema /nao/existe/loja ") + naoExiste},
        {QString(5000, u'a'), naoExiste},
        {QStringLiteral("C:\\Orvex\\Loja"), naoExiste},
        // The folder there, its settings file not.
        {raiz.path(), QStringLiteral("Não foi encontrado o arquivo de configuração")},
        {acentuada, {}},
        {raiz.path() + QStringLiteral("\\Loja São João 日本 😀/"), {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.pasta.left(80).toStdString());
        local_ = c.pasta;
        const QString erro = roda();
        if (c.erro.isEmpty()) {
            EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
        } else {
            EXPECT_TRUE(erro.contains(c.erro)) << erro.toStdString();
        }
        conexao_.reset();
    }
}

// What the barcode box may hold that the engine tests do not already try: characters outside the BMP, and text
// that UTF-8 cannot carry as typed (a NUL, a lone surrogate), which must not match some other barcode.
TEST_F(EntradaRuim, CaixaDoCodigoDeBarras)
{
    executa(QStringLiteral("insert into mercador (cod, codbar) values (7001, '😀1'), (7002, '😀1'), (7003, '789'), (7004, '789'),"
                           "(7005, U&'\\FFFD'), (7006, U&'\\FFFD')"));
    retrato_ = retrato();
    struct Caso {
        QString caixa;
        bool erro;
    };
    const Caso casos[] = {
        {QStringLiteral("😀"), false},
        {QStringLiteral("789") + QChar(u'\0') + QStringLiteral("x"), true},
        {QString(QChar(0xD83D)), true},
        {QStringLiteral("\\%_'\"😀").repeated(2000), false},
    };
    for (const Caso& c : casos) {
        auto conexao = conecta();
        Registro r;
        OpcoesMesclagem o;
        o.codbar = c.caixa;
        o.tamanhoLote = 1;
        try {
            Mescla(*conexao, o, r);
            EXPECT_FALSE(c.erro);
            EXPECT_EQ(r.total, 0);
        } catch (const dados::ErroBanco& e) {
            EXPECT_TRUE(c.erro) << e.what();
            EXPECT_TRUE(e.mensagem().contains(QStringLiteral("caractere"))) << e.what();
        }
    }
    // A barcode outside the BMP is matched whole.
    auto conexao = conecta();
    Registro r;
    OpcoesMesclagem o;
    o.codbar = QStringLiteral("😀1");
    Mescla(*conexao, o, r);
    EXPECT_EQ(r.total, 1);
    EXPECT_EQ(tabela(QStringLiteral("select codbar, codmer from mercodbar where codmer = 7002")),
              QStringList{QStringLiteral("007001|7002")});
    executa(QStringLiteral("delete from mercodbar where codmer = 7002; insert into mercador (cod, codbar, filtro) values (7001, '😀1', 1);"
                           "update mercador set filtro = 1 where cod = 7002"));
}

// Members of role mesclar_senha log in by password only (the test server's pg_hba); this test's role is its own.
TEST_F(EntradaRuim, Senha)
{
    const QString papel = QStringLiteral("mesclar_senha_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"),
                      QStringLiteral("create role %1 login password 'senha-certa-do-teste' in role mesclar_senha").arg(papel));
    struct RemovePapel {
        QString nome;
        ~RemovePapel()
        {
            try {
                executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role if exists %1").arg(nome));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    } removePapel{papel};
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    local_ = pasta_.path();
    qunsetenv("PGPASSWORD");
    struct Caso {
        std::optional<QString> resposta;
        const char* erro;
    };
    const Caso casos[] = {
        {QStringLiteral("senha-errada"), "password authentication failed for user"},
        {std::nullopt, "não foi informada"},
        {QStringLiteral("senha-certa-do-teste"), nullptr},
    };
    for (const Caso& c : casos) {
        QStringList pedidos;
        const QString erro = roda(
            [&](const QString& usuario) {
                pedidos << usuario;
                return c.resposta;
            },
            papel);
        EXPECT_EQ(pedidos, QStringList{papel});
        if (c.erro) {
            EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        } else {
            ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
            EXPECT_EQ(conexao_->usuario(), papel);
        }
        conexao_.reset();
    }
    // Nobody to ask: a clear error too.
    EXPECT_TRUE(roda({}, papel).contains(QStringLiteral("não foi informada")));

    // Where the password is asked the user can be changed back to another one, which is then kept for the next run.
    const QString erro = roda(
        [](QString& usuario) {
            usuario = QStringLiteral("postgres");
            return std::optional<QString>(QStringLiteral("x"));
        },
        papel);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    EXPECT_EQ(conexao_->usuario(), QStringLiteral("postgres"));
    EXPECT_EQ(UsuarioBanco(), QStringLiteral("postgres"));
    conexao_.reset();
}

// A server that takes the connection and never answers: the wait ends at the tool's bound (esperaConexao).
TEST_F(EntradaRuim, ServidorQueNaoResponde)
{
    const int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(escuta, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(5432);
    // Any address of 127/8 is this machine; one of its own keeps clear of anything else on port 5432.
    const quint32 host = 0x7F000000u | (2 + QRandomGenerator::global()->bounded(0xFFFFF0u));
    endereco.sin_addr.s_addr = htonl(host);
    ASSERT_EQ(::bind(escuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(::listen(escuta, 4), 0);
    char texto[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &endereco.sin_addr, texto, sizeof texto);

    {
        QDir().mkpath(QFileInfo(ArquivoConfiguracaoFerramenta()).absolutePath());
        TIni ini(ArquivoConfiguracaoFerramenta());
        ini.WriteInteger(QStringLiteral("banco"), QStringLiteral("esperaConexao"), 2);
    }
    escreveConfig(pasta_.path(), QString::fromLatin1(texto), nomeBanco());
    local_ = pasta_.path();
    QElapsedTimer relogio;
    relogio.start();
    const QString erro = roda();
    const qint64 ms = relogio.elapsed();
    ::close(escuta);
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 8000);
    EXPECT_TRUE(erro.contains(QStringLiteral("timeout"))) << erro.toStdString();
    // The wait is said, and is the only one: the server is not asked again (a ping would wait as long).
    EXPECT_TRUE(erro.contains(QStringLiteral("não respondeu na porta 5432 em 2 s de espera."))) << erro.toStdString();
}
