#include "app/cli/PreviaTerminal.h"

#include "app/cli/LinhaComando.h"
#include "app/cli/Terminal.h"
#include "app/core/dados/ConexaoBanco.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/TextosPrevia.h"

#include <QSaveFile>

#include <exception>

int RodaPrevia(const LinhaComando& linha)
{
    try {
        const auto conexao = AbreConexao(linha.local(), &Terminal::pedeSenha, linha.usuario());
        const Previa previa = Previsualiza(*conexao, linha.opcoes(), [](int feitos, int total, const QString& etapa) {
            Terminal::escreveErro(QStringLiteral("prévia: %1 de %2 (%3)\n").arg(feitos).arg(total).arg(etapa));
            return true;
        });
        Terminal::escreveSaida(TextoPrevia(previa));
        if (!linha.relatorio().isEmpty()) {
            // Written whole or not at all: a half-written report would read as a smaller preview.
            QSaveFile arquivo(linha.relatorio());
            if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(CsvPrevia(previa)) < 0 || !arquivo.commit()) {
                Terminal::escreveErro(QStringLiteral("não foi possível gravar %1: %2\n").arg(linha.relatorio(), arquivo.errorString()));
                return 1;
            }
            Terminal::escreveSaida(QStringLiteral("Relatório gravado em %1\n").arg(linha.relatorio()));
        }
        Terminal::escreveSaida(QStringLiteral("Prévia: nada foi alterado no banco.\n"));
        return 0;
    } catch (const std::exception& e) {
        Terminal::escreveErro(QString::fromUtf8(e.what()) + u'\n');
        return 1;
    }
}
