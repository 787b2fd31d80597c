#pragma once

#include "app/core/mesclagem/Mescla.h"
#include "app/core/regras/Mesclagem.h"

#include <QString>
#include <QStringList>

// What a run says to the technician, the same in the window and on the terminal.
namespace textos {

inline const QString TituloConfirmacao = QStringLiteral("Excluindo informações");
inline const QStringList Confirmacoes = {
    QStringLiteral("Faça Backup antes, pois se perder nao tera volta, continuar"),
    QStringLiteral("Confirme se o backup esta certinho abra ele no winzip, continuar?"),
    QStringLiteral("Ultima oportunidade de voltar, continuar?"),
};
// The undo of a journalled run asks three questions of its own.
inline const QString TituloDesfazer = QStringLiteral("Desfazendo uma mesclagem");
inline const QStringList ConfirmacoesDesfazer = {
    QStringLiteral("Os produtos apagados pela mesclagem vão voltar, com seus itens e preços, e os códigos de barras extras "
                   "incluídos por ela vão sair. Faça backup antes. Continuar?"),
    QStringLiteral("Vendas e itens lançados depois da mesclagem ficam no produto que ficou. Confira se o backup está certinho. Continuar?"),
    QStringLiteral("Última oportunidade de voltar. Desfazer agora?"),
};
inline const QString TituloFim = QStringLiteral("pronto");
inline const QString TextoFim = QStringLiteral("favor conferir o estoque em cadastro de produto > manutencao > estoque > conferir > todos");

// The names of the numbers of a run, each the one name of its figure wherever a person reads it: the run's summary,
// its stop, the preview, the history, the undo, the log and the workbooks. "Grupo" is only ever a group with
// duplicates; what the run walks through is barcodes.
namespace nomes {
inline const QString CodigosExaminados = QStringLiteral("Códigos de barras examinados");
inline const QString GruposMesclados = QStringLiteral("Grupos com duplicados mesclados");
inline const QString ProdutosExcluidos = QStringLiteral("Produtos excluídos (duplicados)");
inline const QString Itens = QStringLiteral("Itens passados para o produto que fica");
inline const QString Precos = QStringLiteral("Preços apagados");
inline const QString CodigosExtras = QStringLiteral("Códigos de barras extras incluídos");
inline const QString Filtros = QStringLiteral("Filtros alterados");
inline const QString LinhasErro = QStringLiteral("Linhas de erro");
inline const QString GruposRecusados = QStringLiteral("Grupos não mesclados (uma tabela recusou os itens deles)");
inline const QString Genericos = QStringLiteral("Códigos de barras genéricos deixados de fora (não mesclados)");
inline const QString Suspeitos = QStringLiteral("Grupos com descrições diferentes (suspeitos)");
inline const QString GruposDesfeitos = QStringLiteral("Grupos com duplicados desfeitos");
} // namespace nomes

// Who reads the summary: the journal's line says how to undo the run there.
enum class Leitor { Terminal, Janela };

// The run's numbers, one per line, as both the terminal and the window's list show them after a run. `ms`: time
// the run took; negative leaves the line out.
QString Resumo(const regras::ResumoMesclagem& resumo, bool simulacao, qint64 ms, Leitor leitor = Leitor::Terminal);
// The same for a run stopped on request: what it committed, with the barcodes examined out of the run's.
QString ResumoParada(const regras::ResumoMesclagem& resumo, qint64 ms, Leitor leitor = Leitor::Terminal);
// A stopped run in one sentence, with the summary's figures: where it stopped and what stays merged.
QString LinhaParada(const regras::ResumoMesclagem& resumo);

// After a journalled run failed: how to undo what it wrote before the failure, if the technician wants to; the run
// log's names both ways, the window's and the terminal's only their own.
QString DesfazerDepoisDaFalha(qint64 rodada);
QString DesfazerDepoisDaFalha(qint64 rodada, Leitor leitor);
// Said on the terminal under a failure for want of the journal: how to merge without one (the window asks instead).
QString ComoMesclarSemDiario();

// A name the technician reads for one of TabelasItens(), in the middle of a sentence.
QString NomeTabelaItens(const QString& tabela);
// The same name as a line or a column of its own: "Itens de vendas (cupons)"; the price table is "Preços".
QString TituloTabela(const QString& tabela);

// "1 grupo", "2 grupos": counts are read as sentences.
QString Quantos(qint64 n, const QString& um, const QString& varios);
// A count inside a sentence, as Brazil writes it: "1.234".
QString Numero(qint64 n);
// Seconds as Brazil writes them, with one decimal: "1,2 s".
QString Segundos(qint64 ms);

// Said before the three confirmations of a whole run: how many placeholder barcodes it leaves out, and why, in one
// line; where to see them and how to merge one depend on where it is read.
QString AvisoGenericos(qint64 genericos, Leitor leitor);
// What a stopped run committed: the groups written, then the usual summary of them.
QString ResumoGravado(const regras::ResumoMesclagem& resumo, qint64 ms, Leitor leitor);
// Said instead of the three confirmations when a run with barcode `codbar` (empty: every one) would change nothing, in
// lines short enough for the window's list.
QStringList NadaAMesclar(const QString& codbar, const mesclagem::TrabalhoDaRodada& trabalho, Leitor leitor);

// The options of a run or a preview in a few words, for a heading: "código de barras \"789\", tirando as cores".
QString OpcoesEmPalavras(bool tirarCores, bool tirarTamanhos, const QString& codbar);
// The options of a run or a preview as lines "nome: valor", for the report's totals.
QStringList LinhasOpcoes(bool tirarCores, bool tirarTamanhos, const QString& codbar);

} // namespace textos
