#include "app/core/Unidades.h"
#include "app/gui/MostraMensagem.h"
#include "app/gui/Traducao.h"
#include "app/gui/Unit1.h"
#include "business/ShowMessage.h"
#include "common/Fontes.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
