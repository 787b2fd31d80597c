/*
 * Settles whether a merge or an undo may go on and builds the request its run receives. nullopt
 * means go on; a value is the exit status to stop with. Simulations and --sim pass without
 * questions, and a session without a terminal is refused before anything is done. PedidoDe carries
 * the command line's choices over to one store; Frota then puts each store's own place and user on
 * top.
 */
#include "app/cli/Confirmacoes.h"

#include "app/cli/Terminal.h"

namespace {

// The three questions of a merge or an undo, on the terminal; any answer but yes stops. nullopt: the input ended first.
std::optional<bool> Confirma(const QString& titulo, const QStringList& textos)
{
    for (const QString& texto : textos) {
        const std::optional<bool> sim = Terminal::confirma(titulo, texto);
        // No answer and a plain no both stop the loop, but stay apart so that the caller can word
        // them differently.
        if (!sim || !*sim)
            return sim;
    }
    return true;
}

} // namespace

std::optional<int> Confirmacoes(const LinhaComando& linha, const QString& titulo, const QStringList& textos, const QString& antes)
{
    // Capturing by reference is enough: the function is called, if at all, before this call
    // returns.
    return Confirmacoes(linha, titulo, textos, std::function<QString()>([&antes] { return antes; }));
}

std::optional<int> Confirmacoes(const LinhaComando& linha, const QString& titulo, const QStringList& textos,
                                const std::function<QString()>& antes)
{
    if (linha.simular() || linha.sim())
        return std::nullopt;
    if (!Terminal::interativo()) {
        Terminal::escreveErro(
            QStringLiteral("mesclar-produtos-cli: sem terminal para as três confirmações; nada foi feito.\n"
                           "Use --sim para responder sim a todas (faça backup antes), ou --simular para só ver o que seria feito.\n"));
        return execucao::Saida::UsoIncorreto;
    }
    if (const QString texto = antes ? antes() : QString(); !texto.isEmpty())
        Terminal::escreveErro(texto);
    const std::optional<bool> confirmado = Confirma(titulo, textos);
    if (!confirmado) {
        Terminal::escreveErro(QStringLiteral("mesclar-produtos-cli: sem resposta; nada foi feito.\n"));
        return execucao::Saida::Recusada;
    }
    if (!*confirmado) {
        Terminal::escreveErro(QStringLiteral("Cancelado; nada foi feito.\n"));
        return execucao::Saida::Recusada;
    }
    return std::nullopt;
}

execucao::Pedido PedidoDe(const LinhaComando& linha, execucao::Trabalho trabalho)
{
    execucao::Pedido pedido;
    pedido.trabalho = trabalho;
    pedido.simulacao = linha.simular();
    pedido.programa = QStringLiteral("linha de comando");
    pedido.local = linha.local();
    pedido.usuario = linha.usuario();
    pedido.opcoes = linha.opcoes();
    pedido.rodada = linha.desfazer();
    // Only whether a report is wanted; its path stays with the command line.
    pedido.relatorio = !linha.relatorio().isEmpty();
    return pedido;
}
