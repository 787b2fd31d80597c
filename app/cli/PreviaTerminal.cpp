/*
 * Runs one preview request through the execution layer and turns its result into terminal text, an
 * optional report file and an exit code. The options become a request, the callbacks supply the
 * password prompt and the progress lines, and the outcome decides what follows. A run that does
 * not complete ends early with its own exit code. Otherwise a cleaned copy of the result is
 * printed first and the untouched result then feeds the report, so a failed report still leaves
 * the table on screen.
 */
#include "app/cli/PreviaTerminal.h"

#include "app/cli/LinhaComando.h"
#include "app/cli/Terminal.h"
#include "app/core/execucao/Execucao.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/TextosPrevia.h"

#include <QSaveFile>

using mesclagem::DigitoErradoPrevia;
using mesclagem::EquivalentePrevia;
using mesclagem::GenericoPrevia;
using mesclagem::GrupoPrevia;
using mesclagem::Previa;
using mesclagem::TabelaForaDaLista;
using textos::CsvPrevia;
using textos::EhPlanilha;
using textos::PlanilhaPrevia;
using textos::TextoPrevia;

namespace {

// The preview as the terminal shows it: the store's text with its control characters spelled out, line breaks too, so
// that none can draw over the table or start a row of its own. The report is written from the store's own text.
Previa Visivel(Previa p)
{
    // Edits in place, which is harmless to the caller because p was taken by value. A text field
    // added to these structures keeps its control characters until it is listed in one of the
    // loops below.
    const auto mostra = [](QString& texto) { texto = Terminal::visivel(texto, false); };
    for (GrupoPrevia& g : p.grupos) {
        for (QString* t : {&g.codbar, &g.cor, &g.tamanho, &g.descricao})
            mostra(*t);
        for (QStringList* l : {&g.descricoes, &g.codigosExtras, &g.erros, &g.destoantes})
            for (QString& t : *l)
                mostra(t);
    }
    for (GenericoPrevia& g : p.genericos) {
        mostra(g.codbar);
        for (QString& t : g.descricoes)
            mostra(t);
    }
    for (EquivalentePrevia& e : p.equivalentes)
        for (QStringList* l : {&e.codbars, &e.descricoes})
            for (QString& t : *l)
                mostra(t);
    for (EquivalentePrevia& e : p.equivalentes)
        for (QString* t : {&e.cor, &e.tamanho})
            mostra(*t);
    for (DigitoErradoPrevia& d : p.digitosErrados)
        for (QString* t : {&d.codbar, &d.descricao})
            mostra(*t);
    for (TabelaForaDaLista& t : p.foraDaLista)
        mostra(t.tabela);
    return p;
}

} // namespace

int RodaPrevia(const LinhaComando& linha)
{
    execucao::Pedido pedido;
    pedido.trabalho = execucao::Trabalho::Previa;
    pedido.local = linha.local();
    pedido.usuario = linha.usuario();
    pedido.opcoes = linha.opcoes();
    execucao::Frente frente;
    frente.pedeSenha = &Terminal::pedeSenha;
    // Progress goes to standard error, so redirecting standard output captures the table without
    // these lines.
    frente.andamentoPrevia = [](int feitos, int total, const QString& etapa) {
        Terminal::escreveErro(QStringLiteral("prévia: %1 de %2 (%3)\n").arg(feitos).arg(total).arg(etapa));
        return true;
    };
    // The variable shares its namespace's name; the next line still compiles because lookup before
    // "::" ignores variables.
    execucao::Execucao execucao(pedido);
    const execucao::Desfecho desfecho = execucao.roda(frente);
    if (desfecho.fim != execucao::Fim::Concluida) {
        // The same words as a run's failure.
        Terminal::escreveFalha(desfecho.falha);
        return desfecho.saida;
    }
    const Previa& previa = desfecho.previa;
    Terminal::escreveSaida(TextoPrevia(Visivel(previa)));
    if (!linha.relatorio().isEmpty()) {
        // Written whole or not at all: a half-written report would read as a smaller preview.
        QSaveFile arquivo(linha.relatorio());
        QString erro;
        try {
            // The content is built before the file is opened, so an exception here leaves an
            // existing report as it was. The extension test picks the format, and only the
            // spreadsheet receives the barcode filter's text.
            const QByteArray conteudo = EhPlanilha(linha.relatorio()) ? PlanilhaPrevia(previa, linha.opcoes().codbar) : CsvPrevia(previa);
            // QSaveFile writes to a temporary file, and only commit() puts it in place of the
            // target. The chain stops at the first step that fails, so errorString() describes
            // that step.
            if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(conteudo) < 0 || !arquivo.commit())
                erro = arquivo.errorString();
        } catch (const std::exception& e) {
            erro = QString::fromUtf8(e.what());
        }
        if (!erro.isEmpty()) {
            // The two-argument arg() fills both places in one pass, so a "%2" inside the file name
            // is not taken for a placeholder.
            Terminal::escreveErro(QStringLiteral("não foi possível gravar %1: %2\n").arg(linha.relatorio(), erro));
            return execucao::Falhou;
        }
        Terminal::escreveSaida(QStringLiteral("Relatório gravado em %1\n").arg(linha.relatorio()));
    }
    Terminal::escreveSaida(QStringLiteral("Prévia: nada foi alterado no banco.\n"));
    return execucao::Concluida;
}
