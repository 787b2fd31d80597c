#pragma once

#include <QString>
#include <QStringList>

struct ResumoMesclagem;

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

// The run's numbers, one per line, as both the terminal and the window's list show them after a run. `ms`: time
// the run took; negative leaves the line out.
QString Resumo(const ResumoMesclagem& resumo, bool simulacao, qint64 ms);

// After a journalled run failed: how to undo what it wrote before the failure, if the technician wants to.
QString DesfazerDepoisDaFalha(qint64 rodada);

// A name the technician reads for one of TabelasItens().
QString NomeTabelaItens(const QString& tabela);

} // namespace textos
