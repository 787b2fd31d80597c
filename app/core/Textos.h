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
inline const QString TituloFim = QStringLiteral("pronto");
inline const QString TextoFim = QStringLiteral("favor conferir o estoque em cadastro de produto > manutencao > estoque > conferir > todos");

// The run's numbers, one per line, as both the terminal and the window's list show them after a run. `ms`: time
// the run took; negative leaves the line out.
QString Resumo(const ResumoMesclagem& resumo, bool simulacao, qint64 ms);

// A name the technician reads for one of TabelasItens().
QString NomeTabelaItens(const QString& tabela);

} // namespace textos
