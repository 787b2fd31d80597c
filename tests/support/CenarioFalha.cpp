#include "tests/support/CenarioFalha.h"

#include "tests/support/BancoTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>

#include <stdexcept>

struct FalhaPreparada::Estado {
    QString papel;
    QString banco; // where the role may own the journal
    QString configuracaoFerramenta;
    PGconn* trava = nullptr;
};

FalhaPreparada::~FalhaPreparada()
{
    if (!estado)
        return;
    if (estado->trava)
        PQfinish(estado->trava);
    // The saved user must not outlive the role, nor the short lock wait the next test.
    QFile::remove(estado->configuracaoFerramenta);
    if (!estado->papel.isEmpty()) {
        try {
            // The journal the role created goes first, or the role could not be dropped; the database may be gone.
            executaNoServidor(estado->banco, QStringLiteral("drop owned by %1").arg(estado->papel));
        } catch (const std::exception&) {
        }
        try {
            executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role if exists %1").arg(estado->papel));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

const std::vector<CenarioFalha>& CenariosFalha()
{
    static const std::vector<CenarioFalha> casos = {
        {"arquivo_ausente", QStringLiteral("Não foi encontrado o arquivo de configuração"), {}},
        {"database_vazio", QStringLiteral("Confira a linha Database= da seção [geral]"), {}},
        {"servidor_inacessivel", QStringLiteral("não respondeu na porta 5432. Confira o nome do servidor"),
         QStringLiteral("/.s.PGSQL.5432")},
        {"banco_inexistente", QStringLiteral("O banco de dados \"loja_inexistente\" não existe no servidor"),
         QStringLiteral("database \"loja_inexistente\" does not exist")},
        {"senha_errada", QStringLiteral("a senha não confere"), QStringLiteral("password authentication failed for user")},
        // Told before anything changes, with the GRANTs to ask for; the server is only asked, so it has no words of its own.
        {"sem_permissao_na_tabela", QStringLiteral("precisa nas tabelas da loja; nada foi alterado. Falta poder:\n    mercador: ler"), {}},
        {"bloqueio", QStringLiteral("Feche os programas da loja"), QStringLiteral("lock timeout")},
        // libpq reports the server's own farewell ("terminating connection …") when it read it before the socket
        // closed, and "server closed the connection unexpectedly" otherwise.
        {"conexao_perdida", QStringLiteral("A conexão com o banco caiu"), QStringLiteral("connection")},
    };
    return casos;
}

namespace {

void escreve(const QString& arquivo, const QByteArray& conteudo)
{
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    QFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conteudo) != conteudo.size())
        throw std::runtime_error("não deu para gravar " + arquivo.toStdString());
}

} // namespace

std::unique_ptr<FalhaPreparada> PreparaFalha(const CenarioFalha& cenario, const QString& pasta, const QString& servidor,
                                             const QString& banco, const QString& configuracaoFerramenta)
{
    auto p = std::make_unique<FalhaPreparada>();
    p->estado = std::make_unique<FalhaPreparada::Estado>();
    p->estado->configuracaoFerramenta = configuracaoFerramenta;
    const QByteArray nome(cenario.nome);
    const QString config = pasta + QStringLiteral("/ini/config.ini");
    QString servidorIni = servidor;
    QString bancoIni = banco;
    QByteArray ferramenta = "[banco]\r\n";
    // A pair of duplicates, so that a run that gets as far as the merge has something to delete.
    executaNoServidor(banco,
                      QStringLiteral("insert into mercador (cod, codbar, filtro, mer) values "
                                     "(9001, '7890000009001', 1, 'duplicado'), (9002, '7890000009001', 1, 'duplicado')"));
    if (nome == "servidor_inacessivel") {
        servidorIni = pasta + QStringLiteral("/sem-servidor");
    } else if (nome == "banco_inexistente") {
        bancoIni = QStringLiteral("loja_inexistente");
    } else if (nome == "database_vazio") {
        bancoIni.clear();
    } else if (nome == "senha_errada" || nome == "sem_permissao_na_tabela") {
        // Members of mesclar_senha log in by password on the test server; anyone else is trusted.
        p->estado->papel = QStringLiteral("mesclar_falha_") + banco;
        executaNoServidor(QStringLiteral("postgres"),
                          QStringLiteral("create role %1 login password 'senha-certa' %2")
                              .arg(p->estado->papel, nome == "senha_errada" ? QStringLiteral("in role mesclar_senha") : QString()));
        ferramenta += "usuario=" + p->estado->papel.toUtf8() + "\r\n";
        if (nome == "senha_errada")
            p->senha = "senha-errada";
        // The role may keep the run's journal, so that what it lacks is the store table's privilege.
        p->estado->banco = banco;
        if (nome == "sem_permissao_na_tabela")
            executaNoServidor(banco, QStringLiteral("grant create on database %1 to %2").arg(banco, p->estado->papel));
    } else if (nome == "bloqueio") {
        ferramenta += "esperaBloqueio=1\r\n";
        const QByteArray b = banco.toUtf8();
        const char* chaves[] = {"dbname", nullptr};
        const char* valores[] = {b.constData(), nullptr};
        p->estado->trava = PQconnectdbParams(chaves, valores, 0);
        PGresult* r = PQexec(p->estado->trava, "begin; lock table mercador in access exclusive mode");
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            throw std::runtime_error(std::string("trava falhou: ") + PQerrorMessage(p->estado->trava));
    } else if (nome == "conexao_perdida") {
        // The session of the run ends itself at its first deletion, as when the server drops it.
        executaNoServidor(banco,
                          QStringLiteral("create function derruba() returns trigger language plpgsql as "
                                         "$$ begin perform pg_terminate_backend(pg_backend_pid()); "
                                         "perform pg_sleep(5); return old; end $$;"
                                         "create trigger derruba before delete on mercador for each row "
                                         "execute procedure derruba()"));
    }
    if (nome != "arquivo_ausente")
        escreve(config, "[geral]\r\nserver=" + servidorIni.toUtf8() + "\r\nDatabase=" + bancoIni.toUtf8() + "\r\n");
    else
        QFile::remove(config);
    escreve(configuracaoFerramenta, ferramenta);
    return p;
}
