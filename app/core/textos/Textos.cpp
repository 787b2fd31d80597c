#include "app/core/textos/Textos.h"

#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/TextosDiario.h"

#include <QLocale>

namespace textos {

QString DesfazerDepoisDaFalha(qint64 rodada)
{
    return QStringLiteral("O que a execução %1 gravou antes da falha continua no banco, no diário; para desfazer: --desfazer %1 "
                          "na linha de comando, ou o botão Histórico na janela.")
        .arg(rodada);
}

QString NomeTabelaItens(const QString& tabela)
{
    static const QList<QPair<QString, QString>> nomes = {
        {QStringLiteral("ItePedSa"), QStringLiteral("itens de pedidos de saída")},
        {QStringLiteral("ItePedEn"), QStringLiteral("itens de pedidos de entrada")},
        {QStringLiteral("IteDev"), QStringLiteral("itens de devoluções")},
        {QStringLiteral("IteDevCo"), QStringLiteral("itens de devoluções de compra")},
        {QStringLiteral("IteDifEs"), QStringLiteral("itens de diferenças de estoque")},
        {QStringLiteral("IteTroDe"), QStringLiteral("itens de trocas e devoluções")},
        {QStringLiteral("IteVenCo"), QStringLiteral("itens de vendas (cupons)")},
        {QStringLiteral("MerCodBar"), QStringLiteral("códigos de barras extras já existentes")},
    };
    for (const auto& [chave, nome] : nomes)
        if (chave.compare(tabela, Qt::CaseInsensitive) == 0)
            return nome;
    return tabela;
}

QString Resumo(const ResumoMesclagem& r, bool simulacao, qint64 ms)
{
    QStringList linhas = {
        simulacao ? QStringLiteral("Resumo da simulação (o que uma execução de verdade faria):") : QStringLiteral("Resumo:"),
        QStringLiteral("  grupos examinados: %1 (com duplicados: %2)").arg(r.grupos).arg(r.comDuplicados),
        QStringLiteral("    (um grupo são os produtos com o mesmo código de barras e, quando contam, a mesma cor e o mesmo "
                       "tamanho; um produto sem repetido é um grupo sozinho)"),
        QStringLiteral("  duplicados mesclados (excluídos): %1").arg(r.duplicados),
        QStringLiteral("  registros passados para o produto que ficou:"),
    };
    const QStringList& tabelas = TabelasItens();
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        linhas << QStringLiteral("    %1: %2").arg(NomeTabelaItens(tabelas[i])).arg(i < r.repontadas.size() ? r.repontadas[i] : 0);
    linhas << QStringLiteral("  códigos de barras extras incluídos: %1").arg(r.codigosExtras)
           << QStringLiteral("  linhas de erro: %1").arg(r.linhasErro)
           << QStringLiteral("  grupos não mesclados (uma tabela recusou os itens deles): %1").arg(r.gruposRecusados);
    if (r.rodada > 0)
        linhas << QStringLiteral("  diário: execução %1 (para desfazer: --desfazer %1)").arg(r.rodada);
    if (r.verificacao.feita || r.rodada > 0)
        for (const QString& l : TextoVerificacao(r.verificacao))
            linhas << QStringLiteral("  ") + l;
    if (ms >= 0)
        linhas << QStringLiteral("  tempo: %1 s").arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(double(ms) / 1000.0, 'f', 1));
    return linhas.join(u'\n') + u'\n';
}

} // namespace textos
