#include "app/gui/MostraMensagem.h"

#include <QApplication>
#include <QMessageBox>

void MostraMensagemSimples(const QString& texto)
{
    QMessageBox caixa(QMessageBox::NoIcon, QApplication::applicationName(), texto, QMessageBox::Ok, QApplication::activeWindow());
    caixa.exec();
}
