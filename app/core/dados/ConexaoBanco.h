#pragma once

#include "app/core/dados/Dados.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dados {

// The installation folder's settings file cannot name the store's database (missing, unreadable, no Database).
// The message is the whole story: there is no server text to add.
class ErroConfiguracao : public dados::ErroBanco {
public:
    using dados::ErroBanco::ErroBanco;
};

// Where the store's database is: section geral of LocalSistema + "\ini\config.ini".
struct ConfigLoja {
    QString server;
    QString database;
    QString porta = QStringLiteral("5432"); // config.ini never names one
};

// The settings file of an installation folder; backslashes in the folder are folder separators here.
QString ArquivoConfig(const QString& localSistema);
ConfigLoja LeConfig(const QString& localSistema);

// Asks the user for the password of `usuario` (masked); nullopt when the user gives up. May change `usuario`: the
// password is then that of the user named there.
using PedeSenha = std::function<std::optional<QString>(QString& usuario)>;

// The database user name: the tool's own settings (user's configuration folder), else "postgres".
QString UsuarioBanco();
QString ArquivoConfiguracaoFerramenta();

// The installation folder, its settings file and the database it names, checked as AbreConexao checks them but without
// connecting: throws ErroConfiguracao, at once, with what to check.
ConfigLoja ConfereConfig(const QString& localSistema);

// Reads config.ini under the installation folder `localSistema` and opens a new connection to the store's database.
// The password comes from libpq's own sources (PGPASSWORD, the password file) or, when the server asks for one they
// do not give, from `pedeSenha`. After a successful login the user name is kept in the tool's settings.
std::unique_ptr<dados::ConexaoPg> AbreConexao(const QString& localSistema, const PedeSenha& pedeSenha, const QString& usuario = {});
// The same for a store reached without an installation folder: its server, port and database given as they are.
std::unique_ptr<dados::ConexaoPg> AbreConexaoBanco(const ConfigLoja& banco, const PedeSenha& pedeSenha, const QString& usuario = {});

} // namespace dados
