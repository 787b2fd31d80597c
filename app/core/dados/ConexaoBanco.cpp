#include "app/core/dados/ConexaoBanco.h"

#include "common/Inis.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

namespace dados {

namespace {

const QString SecaoFerramenta = QStringLiteral("banco");
const QString ChaveUsuario = QStringLiteral("usuario");
// Seconds a statement waits for a lock held by another session before the run gives up with an error; and
// seconds a connection attempt waits for a server that does not answer.
const QString ChaveEsperaBloqueio = QStringLiteral("esperaBloqueio");
const QString ChaveEsperaConexao = QStringLiteral("esperaConexao");
constexpr int EsperaBloqueioPadrao = 30;
// About ten seconds: long enough for a store's server over a slow line, short enough that a technician waits it out.
constexpr int EsperaConexaoPadrao = 10;

// Several stores may connect at once from threads of their own: the tool's settings file is read and written in turn.
std::mutex ArquivoFerramenta;

int Segundos(const TIni& ini, const QString& chave, int padrao)
{
    try {
        const int valor = ini.ReadInteger(SecaoFerramenta, chave, padrao);
        // 0 would mean "wait for ever" to the server and to libpq.
        return valor >= 1 && valor <= 3600 ? valor : padrao;
    } catch (const EConvertError&) {
        return padrao;
    }
}

// Refuses, at once and in words a technician can act on, a settings file that cannot name the store's database.
void ConfereArquivoConfig(const QString& arquivo)
{
    const QFileInfo info(arquivo);
    // A folder would otherwise cost the settings file's load retries, about ten seconds of a frozen window.
    if (info.isDir())
        throw ErroConfiguracao(QStringLiteral("%1 é uma pasta, e não o arquivo de configuração do sistema. "
                                              "Confira a pasta do sistema.")
                                   .arg(QDir::toNativeSeparators(arquivo)));
    if (!info.exists())
        throw ErroConfiguracao(QStringLiteral("Não foi encontrado o arquivo de configuração %1. Confira a pasta do sistema "
                                              "(o local de instalação informado).")
                                   .arg(QDir::toNativeSeparators(arquivo)));
    if (!info.isReadable())
        throw ErroConfiguracao(QStringLiteral("O arquivo de configuração %1 existe, mas não pode ser lido. Confira as "
                                              "permissões do arquivo e da pasta para este usuário.")
                                   .arg(QDir::toNativeSeparators(arquivo)));
}

} // namespace

QString ArquivoConfig(const QString& localSistema)
{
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
    // A NUL byte cuts what follows it: a cut server or database name would reach another store, or none.
    for (const QString& chave : {QStringLiteral("server"), QStringLiteral("Database")})
        if (ini.Cortado(QStringLiteral("geral"), chave))
            throw ErroConfiguracao(QStringLiteral("O arquivo de configuração %1 tem um caractere nulo (byte 0) na linha %2, que corta o "
                                                  "que vem depois dele: a chave %3 da seção [geral] não pode ser lida inteira. Abra o "
                                                  "arquivo num editor de texto, apague esse caractere (ou refaça a linha) e salve.")
                                       .arg(QDir::toNativeSeparators(ArquivoConfig(localSistema)))
                                       .arg(ini.LinhaDoNulo())
                                       .arg(chave));
    return c;
}

QString ArquivoConfiguracaoFerramenta()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/mesclar-produtos/mesclar-produtos.ini");
}

static QString UsuarioBanco(const TIni& ini)
{
    const QString usuario = ini.ReadString(SecaoFerramenta, ChaveUsuario, QString());
    return usuario.isEmpty() ? QStringLiteral("postgres") : usuario;
}

QString UsuarioBanco()
{
    const std::lock_guard<std::mutex> vez(ArquivoFerramenta);
    return UsuarioBanco(TIni(ArquivoConfiguracaoFerramenta()));
}

static void GuardaUsuarioBanco(const QString& usuario)
{
    const std::lock_guard<std::mutex> vez(ArquivoFerramenta);
    const QString arquivo = ArquivoConfiguracaoFerramenta();
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    TIni ini(arquivo);
    if (ini.ReadString(SecaoFerramenta, ChaveUsuario, QString()) != usuario)
        ini.WriteString(SecaoFerramenta, ChaveUsuario, usuario);
}

ConfigLoja ConfereConfig(const QString& localSistema)
{
    const QString arquivo = ArquivoConfig(localSistema);
    // The folder itself first: "no settings file" would send the technician looking for a file in a folder that is not there.
    const QString pasta = QString(localSistema).replace(u'\\', u'/');
    if (pasta.trimmed().isEmpty())
        throw ErroConfiguracao(QStringLiteral("O local de instalação não foi informado. Digite a pasta do sistema da loja (a que tem a "
                                              "pasta ini com o config.ini)."));
    if (!QFileInfo(pasta).isDir())
        throw ErroConfiguracao(QStringLiteral("A pasta do sistema %1 não existe ou não pode ser aberta. Confira o local de instalação "
                                              "informado (o caminho e o compartilhamento da rede).")
                                   .arg(QDir::toNativeSeparators(pasta)));
    ConfereArquivoConfig(arquivo);
    const ConfigLoja config = LeConfig(localSistema);
    // libpq fills an empty database name from the environment or the user name: a run would then work on a
    // database that nobody named.
    if (config.database.isEmpty())
        throw ErroConfiguracao(QStringLiteral("O arquivo de configuração %1 não informa o banco de dados "
                                              "(chave Database da seção geral). Confira a linha Database= da seção [geral].")
                                   .arg(QDir::toNativeSeparators(arquivo)));
    return config;
}

std::unique_ptr<dados::ConexaoPg> AbreConexao(const QString& localSistema, const PedeSenha& pedeSenha, const QString& usuario)
{
    return AbreConexaoBanco(ConfereConfig(localSistema), pedeSenha, usuario);
}

std::unique_ptr<dados::ConexaoPg> AbreConexaoBanco(const ConfigLoja& config, const PedeSenha& pedeSenha, const QString& usuario)
{
    QString nomeUsuario;
    int esperaBloqueio = EsperaBloqueioPadrao;
    int esperaConexao = EsperaConexaoPadrao;
    {
        const std::lock_guard<std::mutex> vez(ArquivoFerramenta);
        const TIni ini(ArquivoConfiguracaoFerramenta());
        nomeUsuario = usuario.isEmpty() ? UsuarioBanco(ini) : usuario;
        esperaBloqueio = Segundos(ini, ChaveEsperaBloqueio, EsperaBloqueioPadrao);
        esperaConexao = Segundos(ini, ChaveEsperaConexao, EsperaConexaoPadrao);
    }

    QList<QPair<QByteArray, QByteArray>> parametros = {
        {"host", config.server.toUtf8()},
        {"port", config.porta.toUtf8()},
        {"client_encoding", "UTF8"},
        {"dbname", config.database.toUtf8()},
        {"user", nomeUsuario.toUtf8()},
        {"application_name", "mesclar-produtos"},
        {"connect_timeout", QByteArray::number(esperaConexao)},
        // A lock held by another session (a sale in progress, another technician's run) makes the run stop with
        // a clear error after a bounded wait instead of freezing the window; the group in hand stays untouched.
        {"options", "-c lock_timeout=" + QByteArray::number(esperaBloqueio * 1000)},
    };
    std::unique_ptr<dados::ConexaoPg> conexao;
    try {
        conexao = std::make_unique<dados::ConexaoPg>(parametros);
    } catch (const dados::ErroSenhaNecessaria&) {
        std::optional<QString> senha = pedeSenha ? pedeSenha(nomeUsuario) : std::nullopt;
        if (!senha)
            throw;
        for (auto& [chave, valor] : parametros)
            if (chave == "user")
                valor = nomeUsuario.toUtf8();
        parametros.append({"password", senha->toUtf8()});
        senha->fill(u'\0');
        // The buffer libpq reads is the one wiped: the list owns it alone, so data() does not detach a copy.
        QByteArray& bytes = parametros.last().second;
        const auto apaga = [&bytes] { std::fill_n(static_cast<volatile char*>(bytes.data()), bytes.size(), '\0'); };
        try {
            conexao = std::make_unique<dados::ConexaoPg>(parametros);
        } catch (...) {
            apaga();
            throw;
        }
        apaga();
    }
    GuardaUsuarioBanco(nomeUsuario);
    return conexao;
}

} // namespace dados
