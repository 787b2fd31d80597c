#include "app/gui/PedidoSenha.h"
#include "app/gui/Traducao.h"

#include "tests/support/Modal.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The prompt says which server and database ask for whose password, shows the saved user in a box that can change it
// (the sentence follows it), masks what is typed, hands the password (and the user as the box held it) back on OK and
// nothing on cancel; an emptied user box cannot be confirmed.
TEST(PedidoSenha, MascaraDevolveNoOkENadaAoDesistir)
{
    struct Caso {
        const char* nome;
        QString usuarioDigitado; // null: left as offered
        bool confirma;
        std::optional<QString> esperado;
        QString usuarioDevolvido;
    };
    const Caso casos[] = {
        {"ok", {}, true, QStringLiteral("s3cr&ta "), QStringLiteral("gerente")},
        {"outro_usuario", QStringLiteral(" postgres "), true, QStringLiteral("s3cr&ta "), QStringLiteral("postgres")},
        {"cancela", QStringLiteral("postgres"), false, std::nullopt, QStringLiteral("gerente")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        bool viu = false;
        RespondeModais responde([&](QWidget* w) {
            auto* d = qobject_cast<TfSenha*>(w);
            ASSERT_NE(d, nullptr);
            viu = true;
            EXPECT_EQ(d->eUsuario->text(), QStringLiteral("gerente"));
            EXPECT_EQ(d->lPedido->text(),
                      QStringLiteral("O servidor 192.168.0.10 pede a senha do usuário gerente para entrar no banco de dados \"loja01\"."));
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Senha do banco de dados"));
            EXPECT_EQ(d->eSenha->echoMode(), QLineEdit::Password);
            auto* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            d->eUsuario->setText(QStringLiteral("  "));
            EXPECT_FALSE(ok->isEnabled());
            d->eUsuario->setText(c.usuarioDigitado.isNull() ? QStringLiteral("gerente") : c.usuarioDigitado);
            EXPECT_TRUE(ok->isEnabled());
            EXPECT_TRUE(d->lPedido->text().contains(QStringLiteral(" do usuário %1 ").arg(d->eUsuario->text().trimmed())))
                << qPrintable(d->lPedido->text());
            d->eSenha->setText(QStringLiteral("s3cr&ta "));
            if (c.confirma)
                ok->click();
            else
                d->reject();
        });
        QString usuario = QStringLiteral("gerente");
        EXPECT_EQ(TfSenha::Pede(usuario, QStringLiteral("192.168.0.10"), QStringLiteral("loja01")), c.esperado);
        EXPECT_EQ(usuario, c.usuarioDevolvido);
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
