#pragma once

#include "tests/support/Apoio.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers modal windows while the code under test sits in their exec(): every few milliseconds it looks at
// QApplication::activeModalWidget(), hands each new one to `responde` once, and rejects it if it is still
// open afterwards, so that a test never hangs on a window nobody answers.
class RespondeModais : public QObject {
public:
    explicit RespondeModais(std::function<void(QWidget*)> responde);
    ~RespondeModais() override;

    // The label texts of every modal seen, one entry per window, in order (see textosDe).
    const QStringList& vistos() const { return vistos_; }

private:
    void verifica();

    std::function<void(QWidget*)> responde_;
    QTimer timer_;
    QPointer<QWidget> atual_;
    QStringList vistos_;
};

// Text of every QLabel inside `janela`, in child order, joined by " | ".
QString textosDe(const QWidget* janela);
