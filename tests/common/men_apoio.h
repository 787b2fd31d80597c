#pragma once

#include "common/Men.h"
#include "common/MenRotulo.h"

#include "tests/support/Apoio.h"
#include "tests/support/Modal.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// The first paint has run: it hides Label2 and moves the focus off Edit1.
inline bool pintada(const TfMen& janela) { return janela.Label2->isHidden(); }

// Calls Mensagem; `naJanela` gets the open modal window after its first paint and answers it. The answer must close
// the window: one left open fails the test, and is then rejected so that the test never hangs (the rejection
// answers 2, so without that check an ignored close would pass for a close).
inline quint16 comJanela(const QString& titulo, const QString& texto, quint16 imagem, quint16 botoes,
                         const std::function<void(TfMen&)>& naJanela)
{
    RespondeModais responde([&](QWidget* w) {
        auto* janela = qobject_cast<TfMen*>(w);
        if (!janela) {
            ADD_FAILURE() << "janela modal inesperada: " << qPrintable(textosDe(w));
            return;
        }
        EXPECT_TRUE(espera([janela] { return pintada(*janela); })) << "a janela não foi pintada";
        naJanela(*janela);
        EXPECT_FALSE(janela->isVisible()) << "a resposta não fechou a janela";
    });
    return Mensagem(titulo, texto, imagem, botoes);
}
