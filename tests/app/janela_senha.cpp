#include "app/gui/PedidoSenha.h"
#include "app/gui/Traducao.h"

#include "tests/support/Modal.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// The prompt shows the user, masks what is typed, hands the password back on OK and nothing on cancel.
TEST(PedidoSenha, MascaraDevolveNoOkENadaAoDesistir)
{
    struct Caso {
        const char* nome;
        bool confirma;
        std::optional<QString> esperado;
    };
    const Caso casos[] = {{"ok", true, QStringLiteral("s3cr&ta ")}, {"cancela", false, std::nullopt}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        bool viu = false;
        RespondeModais responde([&](QWidget* w) {
            auto* d = qobject_cast<TfSenha*>(w);
            ASSERT_NE(d, nullptr);
            viu = true;
            auto* usuario = d->findChild<QLabel*>(QStringLiteral("lUsuario"));
            ASSERT_NE(usuario, nullptr);
            EXPECT_EQ(usuario->text(), QStringLiteral("gerente"));
            EXPECT_EQ(d->eSenha->echoMode(), QLineEdit::Password);
            d->eSenha->setText(QStringLiteral("s3cr&ta "));
            if (c.confirma)
                d->accept();
            else
                d->reject();
        });
        EXPECT_EQ(TfSenha::Pede(QStringLiteral("gerente")), c.esperado);
        EXPECT_TRUE(viu);
    }
}

// Qt's own buttons speak Portuguese, as the tool's texts do, whatever language the machine was left in.
TEST(PedidoSenha, BotoesDoQtEmPortugues)
{
    ASSERT_TRUE(InstalaTraducoesQt());
    TfSenha dialogo(QStringLiteral("gerente"));
    auto* botoes = dialogo.findChild<QDialogButtonBox*>();
    ASSERT_NE(botoes, nullptr);
    EXPECT_EQ(botoes->button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
    QDialogButtonBox simNao(QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(simNao.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Sim"));
    EXPECT_EQ(simNao.button(QDialogButtonBox::No)->text().remove(u'&'), QStringLiteral("Não"));
}

} // namespace
