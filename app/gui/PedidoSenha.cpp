/*
 * Builds a modal login box and runs it through one static call, which hands the accepted user name
 * back through its reference argument and the password as the return value.
 */
#include "app/gui/PedidoSenha.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfSenha::TfSenha(const QString& usuario, QWidget* pai) : QDialog(pai)
{
    setObjectName(QStringLiteral("fSenha"));
    setWindowTitle(QStringLiteral("Senha do banco de dados"));
    auto* formulario = new QFormLayout(this);
    // Editable: the user saved by an earlier run may not be the one wanted now.
    eUsuario = new QLineEdit(usuario, this);
    eUsuario->setObjectName(QStringLiteral("eUsuario"));
    // addRow makes the field the label's buddy, so Alt+U focuses it.
    formulario->addRow(QStringLiteral("&Usuário:"), eUsuario);
    eSenha = new QLineEdit(this);
    eSenha->setObjectName(QStringLiteral("eSenha"));
    eSenha->setEchoMode(QLineEdit::Password);
    formulario->addRow(QStringLiteral("&Senha:"), eSenha);
    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    botoes->setObjectName(QStringLiteral("botoes"));
    formulario->addRow(botoes);
    connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An emptied user box would leave libpq to pick a user nobody named.
    connect(eUsuario, &QLineEdit::textChanged, this,
            [this, botoes] { botoes->button(QDialogButtonBox::Ok)->setEnabled(!eUsuario->text().trimmed().isEmpty()); });
    // The user box comes first in tab order, so focus is moved explicitly.
    eSenha->setFocus();
}

std::optional<QString> TfSenha::Pede(QString& usuario, QWidget* pai)
{
    TfSenha dialogo(usuario, pai);
    // Cancel, Escape and the close box return here with `usuario` untouched; an accepted empty
    // password is still a value, not nullopt.
    if (dialogo.exec() != QDialog::Accepted)
        return std::nullopt;
    // Only the user is trimmed: " ana " becomes "ana", while spaces in a password count.
    usuario = dialogo.eUsuario->text().trimmed();
    QString senha = dialogo.eSenha->text();
    dialogo.eSenha->clear();
    return senha;
}
