#include "app/Versao.h"
#include "app/core/execucao/Unidades.h"
#include "app/gui/MostraMensagem.h"
#include "app/gui/Traducao.h"
#include "app/gui/Unit1.h"
#include "business/ShowMessage.h"
#include "common/Fontes.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cstdio>
#include <cstring>

using execucao::UnidadesIniciadas;

namespace {

const char* const Ajuda = "Uso: mesclar-produtos [PASTA]\n"
                          "\n"
                          "Abre a janela que junta os produtos duplicados (mesmo código de barras) do banco da loja num só, o de\n"
                          "maior código. PASTA é a pasta de instalação do sistema da loja (também pode ser digitada na janela);\n"
                          "o servidor e o banco vêm de PASTA/ini/config.ini. Trabalha sobre dados vivos: faça backup antes. O botão\n"
                          "Histórico lista as mesclagens gravadas no banco e desfaz uma delas.\n"
                          "\n"
                          "Sem tela (acesso remoto), use mesclar-produtos-cli; veja mesclar-produtos-cli --help.\n"
                          "\n"
                          "Opções:\n"
                          "  -h, --help   Mostra esta ajuda.\n"
                          "  --version    Mostra a versão do programa.\n"
                          "\n"
                          "Mais em man mesclar-produtos.\n";

// Answered before QApplication exists, so they work where no display is (a remote shell, a package check).
bool RespondeSemJanela(int argc, char** argv, int& saida)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Ajuda, stdout);
            saida = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mesclar-produtos %s\n", VersaoMesclar);
            saida = 0;
            return true;
        }
    }
    return false;
}

// The desktop entry's drawing, painted here at the usual sizes: QIcon would need Qt's SVG plugins to read it.
QIcon IconeJanela()
{
    QSvgRenderer desenho(QStringLiteral(":/mesclar-produtos.svg"));
    QIcon icone;
    for (const int lado : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap imagem(lado, lado);
        imagem.fill(Qt::transparent);
        QPainter pintor(&imagem);
        desenho.render(&pintor);
        pintor.end();
        icone.addPixmap(imagem);
    }
    return icone;
}

} // namespace

int main(int argc, char** argv)
{
    if (int saida = 0; RespondeSemJanela(argc, argv, saida))
        return saida;

    QApplication app(argc, argv);
    QApplication::setWindowIcon(IconeJanela());
    InstalaTraducoesQt();
    InstalaSubstituicoesDeFontes();
    DefineShowMessage(&MostraMensagemSimples);

    int resultado = 0;
    {
        // The units start before the main window exists and end, in reverse, after the event loop.
        UnidadesIniciadas unidades;
        {
            // The one optional argument: the installation folder for the path box.
            TForm1 janela(QApplication::arguments().value(1));
            janela.show();
            resultado = app.exec();
        }
    }
    DefineShowMessage(nullptr);
    return resultado;
}
