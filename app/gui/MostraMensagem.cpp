#include "app/gui/MostraMensagem.h"

#include "common/MenMoldura.h"

#include <QApplication>
#include <QMessageBox>

void MostraMensagemSimples(const QString& texto)
{
    QMessageBox caixa(QMessageBox::NoIcon, QApplication::applicationName(), texto, QMessageBox::Ok, QApplication::activeWindow());
    // A message box has no use for minimise or maximise, whatever the window manager.
    caixa.winId();
    SoCaixaDeFechar(caixa);
    caixa.exec();
}
