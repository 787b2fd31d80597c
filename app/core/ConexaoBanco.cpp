/*
 * Finds the store's server and database, picks the database user and opens the global Conexao.
 * AbreConexao drives the rest: it reads the store's settings through LeConfig, falls back on
 * UsuarioBanco when no user is given, and asks for a password only if the server demands one. The
 * user that got in is stored in the tool's own ini, where the next run finds it.
 */
#include "app/core/ConexaoBanco.h"

#include "app/core/geral.h"
#include "common/Inis.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString SecaoFerramenta = QStringLiteral("banco");
const QString ChaveUsuario = QStringLiteral("usuario");

} // namespace

QString ArquivoConfig(const QString& localSistema)
{
    // With `C:\loja` this gives `C:/loja/ini/config.ini`: the backslashes go last, so those inside
    // `localSistema` are turned as well.
    QString caminho = localSistema + QStringLiteral("\\ini\\config.ini");
    caminho.replace(u'\\', u'/');
    return caminho;
}

ConfigLoja LeConfig(const QString& localSistema)
{
    TIni ini(ArquivoConfig(localSistema));
    ConfigLoja c;
    c.server = ini.ReadString(QStringLiteral("geral"), QStringLiteral("server"), QString(), QStringLiteral("ecNormal"), false);
    c.database = ini.ReadString(QStringLiteral("geral"), QStringLiteral("Database"), QString(), QStringLiteral("ecNormal"), false);
    return c;
}

QString ArquivoConfiguracaoFerramenta()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/mesclar-produtos/mesclar-produtos.ini");
}

QString UsuarioBanco()
{
    TIni ini(ArquivoConfiguracaoFerramenta());
    const QString usuario = ini.ReadString(SecaoFerramenta, ChaveUsuario, QString());
    // A missing file or key reads as empty, so a first run connects as postgres.
    return usuario.isEmpty() ? QStringLiteral("postgres") : usuario;
}

static void GuardaUsuarioBanco(const QString& usuario)
{
    const QString arquivo = ArquivoConfiguracaoFerramenta();
    // The folder may not exist on a first run, and the ini is written inside it.
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    TIni ini(arquivo);
    // Written only when the name differs, so an ordinary run leaves the file untouched.
    if (ini.ReadString(SecaoFerramenta, ChaveUsuario, QString()) != usuario)
        ini.WriteString(SecaoFerramenta, ChaveUsuario, usuario);
}

void AbreConexao(const PedeSenha& pedeSenha, const QString& usuario)
{
    const ConfigLoja config = LeConfig(LocalSistema);
    const QString nomeUsuario = usuario.isEmpty() ? UsuarioBanco() : usuario;

    // The connection left by an earlier run is closed before the new one is opened.
    Conexao.reset();

    QList<QPair<QByteArray, QByteArray>> parametros = {
        {"host", config.server.toUtf8()},
        {"port", "5432"},
        {"client_encoding", "UTF8"},
        {"dbname", config.database.toUtf8()},
        {"user", nomeUsuario.toUtf8()},
        {"application_name", "mesclar-produtos"},
        {"connect_timeout", "15"},
    };
    try {
        Conexao = std::make_unique<dados::ConexaoPg>(parametros);
    } catch (const dados::ErroSenhaNecessaria&) {
        // An empty callback counts as no answer, and both end in the ErroBanco below.
        std::optional<QString> senha = pedeSenha ? pedeSenha(nomeUsuario) : std::nullopt;
        if (!senha)
            throw dados::ErroBanco(QStringLiteral("O servidor pediu a senha do usuário %1 e ela não foi informada.").arg(nomeUsuario));
        QByteArray bytes = senha->toUtf8();
        senha->fill(u'\0');
        parametros.append({"password", bytes});
        bytes.fill('\0');
        try {
            Conexao = std::make_unique<dados::ConexaoPg>(parametros);
        } catch (...) {
            parametros.last().second.fill('\0');
            throw;
        }
        parametros.last().second.fill('\0');
    }
    // Reached only once a connection is open: a mistyped user throws earlier and never replaces
    // the stored one.
    GuardaUsuarioBanco(nomeUsuario);
}
