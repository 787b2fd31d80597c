/*
 * Turns an exception into the Portuguese text a technician reads. Texto tests the error's dynamic
 * type from the most specific to the most general and the first match decides, so the order of the
 * tests is part of the logic. For a store taken from a list, TextoDaLista gets the first try and
 * hands back nullopt for what it does not word itself; TextoDaConexao then covers connection
 * failures, and Texto the remaining errors. Sentences that quote the server pass through
 * ComDetalhe, which puts its text beneath them. Nothing here keeps state between calls.
 */
#include "app/core/textos/Diagnostico.h"

#include "app/core/dados/ConexaoBanco.h"
#include "app/core/dados/Dados.h"
#include "app/core/mesclagem/Permissoes.h"

#include <optional>

using dados::ErroConfiguracao;

namespace textos::diagnostico {

QString ComDetalhe(const QString& frase, const QString& detalhe)
{
    // libpq indents its continuation lines with a tab, and ends with a line break: each line trimmed, none empty.
    QStringList linhas;
    // Trimming also drops a carriage return left before the break. "FATAL: x\n\tconnection y\n"
    // gives two lines, "FATAL: x" and "connection y"; the empty piece after the last break is
    // skipped.
    for (const QString& l : detalhe.split(u'\n'))
        if (!l.trimmed().isEmpty())
            linhas << l.trimmed();
    // With an empty or blank detail the sentence stands alone, so the heading never appears with
    // nothing under it.
    if (linhas.isEmpty())
        return frase;
    return frase + QStringLiteral("\nDetalhe do servidor:\n") + linhas.join(u'\n');
}

namespace {

// An empty server name would leave a hole in the sentence, so "(local)" stands in for it.
QString Servidor(const dados::ErroConexao& e) { return e.servidor().isEmpty() ? QStringLiteral("(local)") : e.servidor(); }

QString ComTextoDoServidor(const QString& frase, const dados::ErroBanco& e) { return ComDetalhe(frase, e.mensagem()); }

// How long the connection waited, when it waited its whole bound: the technician knows the wait was the tool's, not a hang.
QString Espera(const dados::ErroServidorInacessivel& e)
{
    // Zero means no full wait was measured, and the empty string lets the sentence close without
    // it. A value of 10 gives " em 10 s de espera"; the leading space belongs to the text, as the
    // templates put the placeholder right after the port.
    return e.segundosSemResposta() > 0 ? QStringLiteral(" em %1 s de espera").arg(e.segundosSemResposta()) : QString();
}

// A failed connection of a store reached through a chain's list: its line is what to check, not a config.ini.
std::optional<QString> TextoDaLista(const std::exception& erro, const Origem& origem)
{
    using namespace dados;
    // %2 occurs twice in the sentence and one argument fills both. All arguments go in through a
    // single arg call, so a percent sign inside a server name is not taken for a placeholder.
    if (const auto* e = dynamic_cast<const ErroServidorInacessivel*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O servidor do banco de dados %1 não respondeu na porta %2%3. Confira o servidor e a porta na linha "
                           "desta loja na lista de lojas, se o computador e o PostgreSQL estão ligados e se um firewall não "
                           "bloqueia a porta %2.")
                .arg(Servidor(*e), origem.porta, Espera(*e)),
            *e);
    if (const auto* e = dynamic_cast<const ErroBancoInexistente*>(&erro))
        return ComTextoDoServidor(QStringLiteral("O banco de dados \"%1\" não existe no servidor %2. Confira o nome do banco na "
                                                 "linha desta loja na lista de lojas.")
                                      .arg(e->banco(), Servidor(*e)),
                                  *e);
    const auto* e = dynamic_cast<const ErroConexao*>(&erro);
    // A missing password, a refused one and a denied access are left to TextoDaConexao, whose
    // sentences for them speak of the user and not of config.ini, so they hold for a listed store
    // too. A new type of connection error whose advice does not depend on the list needs its own
    // exclusion here, or this general sentence takes it.
    if (e && !dynamic_cast<const ErroSenhaNecessaria*>(&erro) && !dynamic_cast<const ErroAutenticacao*>(&erro)
        && !dynamic_cast<const ErroAcessoNegado*>(&erro))
        return ComTextoDoServidor(QStringLiteral("O servidor %1 não aceitou a conexão com o banco de dados \"%2\". Confira a "
                                                 "linha desta loja na lista de lojas e o usuário %3.")
                                      .arg(Servidor(*e), e->banco(), e->usuario()),
                                  *e);
    // Not an answer but a pass: Texto goes on with its other tests.
    return std::nullopt;
}

// A connection that could not be opened: what the technician checks first, then the server's own words.
std::optional<QString> TextoDaConexao(const std::exception& erro, const Origem& origem)
{
    using namespace dados;
    // Here the port is written into the sentence, so %2 is the wait, where TextoDaLista has the
    // port as %2 and the wait as %3.
    if (const auto* e = dynamic_cast<const ErroServidorInacessivel*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O servidor do banco de dados %1 não respondeu na porta 5432%2. Confira o nome do servidor "
                           "(linha server= da seção [geral] do ini\\config.ini), se o computador e o PostgreSQL estão "
                           "ligados e se um firewall não bloqueia a porta 5432.")
                .arg(Servidor(*e), Espera(*e)),
            *e);
    if (const auto* e = dynamic_cast<const ErroBancoInexistente*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O banco de dados \"%1\" não existe no servidor %2. Confira a linha Database= da seção [geral] "
                           "do ini\\config.ini na pasta do sistema.")
                .arg(e->banco(), Servidor(*e)),
            *e);
    if (const auto* e = dynamic_cast<const ErroSenhaNecessaria*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O servidor pediu a senha do usuário %1 e ela não foi informada. Tente de novo e digite a senha "
                           "quando ela for pedida.")
                .arg(e->usuario()),
            *e);
    // The advice names the place where the reader can change the user: the field of the password
    // prompt in the window, the --usuario option on the command line.
    if (const auto* e = dynamic_cast<const ErroAutenticacao*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O servidor recusou a entrada do usuário %1: a senha não confere. Tente de novo e digite a senha "
                           "certa, ou informe outro usuário %2.")
                .arg(e->usuario(),
                     origem.leitor == textos::Leitor::Janela ? QStringLiteral("no campo Usuário do pedido de senha")
                                                             : QStringLiteral("com --usuario")),
            *e);
    if (const auto* e = dynamic_cast<const ErroAcessoNegado*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O usuário %1 não tem permissão para entrar no banco de dados \"%2\". Entre com outro usuário "
                           "ou peça ao administrador do banco que dê acesso a este.")
                .arg(e->usuario(), e->banco()),
            *e);
    // Catches the connection errors not named above. Moved up, it would take them all, since they
    // share this base, and their specific advice would be lost.
    if (const auto* e = dynamic_cast<const ErroConexao*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O servidor %1 não aceitou a conexão com o banco de dados \"%2\". Confira o ini\\config.ini "
                           "e o usuário %3.")
                .arg(Servidor(*e), e->banco(), e->usuario()),
            *e);
    return std::nullopt;
}

} // namespace

QString Texto(const std::exception& erro, const Origem& origem)
{
    using namespace dados;
    // A nullopt falls through to the tests below, so a listed store's password or privilege errors
    // still get their text.
    if (origem.listaDeLojas)
        if (const std::optional<QString> texto = TextoDaLista(erro, origem))
            return *texto;
    // Most derived first: each type below derives from the one after it.
    if (const auto* e = dynamic_cast<const ErroConfiguracao*>(&erro))
        return e->mensagem();
    // Must stay ahead of the ErroBanco test at the end: connection errors are also of that type
    // and would come out as their bare message.
    if (const std::optional<QString> texto = TextoDaConexao(erro, origem))
        return *texto;
    if (const auto* e = dynamic_cast<const mesclagem::ErroSemPermissao*>(&erro))
        return e->mensagem();
    if (const auto* e = dynamic_cast<const ErroPrivilegio*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O usuário do banco não tem permissão para ler ou alterar uma tabela da loja (o detalhe do servidor "
                           "diz qual). Entre com o usuário dono das tabelas (normalmente postgres) ou peça ao administrador do "
                           "banco essa permissão."),
            *e);
    if (const auto* e = dynamic_cast<const ErroSomenteLeitura*>(&erro))
        return ComTextoDoServidor(
            QStringLiteral("O banco de dados da loja só aceita leitura: é um servidor réplica (standby), ou o banco ou o usuário "
                           "está com default_transaction_read_only ligado. Nada foi alterado. Conecte ao servidor principal da "
                           "loja (linha server= do ini\\config.ini) ou peça ao administrador do banco que libere a gravação."),
            *e);
    if (const auto* e = dynamic_cast<const ErroBloqueio*>(&erro))
        return e->mensagem()
            + QStringLiteral("\nFeche os programas da loja que estejam usando esses produtos (caixas, outra execução desta "
                             "ferramenta) e tente de novo.");
    // A lost connection and every other error already say what happened; the engine adds what to do.
    if (const auto* e = dynamic_cast<const ErroBanco*>(&erro))
        return e->mensagem();
    // Reached by exceptions from outside the database types. Their bytes are read as UTF-8, and an
    // empty text is replaced so that the technician never faces a blank message.
    const QString texto = QString::fromUtf8(erro.what());
    return texto.isEmpty() ? QStringLiteral("Erro sem descrição.") : texto;
}

} // namespace textos::diagnostico
