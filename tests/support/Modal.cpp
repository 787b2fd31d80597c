/*
 * A repeating timer keeps firing inside a modal window's own event loop, so each window is
 * recorded, answered and dismissed while its exec() blocks the test.
 */
#include "tests/support/Modal.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QWidget>

RespondeModais::RespondeModais(std::function<void(QWidget*)> responde) : responde_(std::move(responde))
{
    connect(&timer_, &QTimer::timeout, this, &RespondeModais::verifica);
    timer_.start(5);
}

RespondeModais::~RespondeModais() = default;

void RespondeModais::verifica()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == atual_ || !w->isVisible())
        return;
    atual_ = w;
    // Read before the answer, which may destroy the window.
    vistos_ << textosDe(w);
    if (responde_)
        responde_(w);
    // The QPointer is null here if the answer deleted the window.
    if (atual_ && atual_->isVisible()) {
        if (auto* d = qobject_cast<QDialog*>(atual_.data()))
            d->reject();
        else
            atual_->close();
    }
}

QString textosDe(const QWidget* janela)
{
    QStringList partes;
    // Skipping empty labels avoids stray separators: "A", "", "B" gives "A | B".
    for (const QLabel* l : janela->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            partes << l->text();
    return partes.join(QStringLiteral(" | "));
}
