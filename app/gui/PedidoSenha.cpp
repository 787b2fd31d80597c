/*
 * Builds a dialog entirely in code and runs it to an answer in one static call. The constructor
 * ties the user box to both the prompt sentence and the OK button, so an edit there updates the
 * two together. Pede keeps the dialog on its own stack, blocks in exec, and reads the fields
 * before the dialog is destroyed.
 */
#include "app/gui/PedidoSenha.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfSenha::TfSenha(const QString& usuario, const QString& servidor, const QString& banco, QWidget* pai) : QDialog(pai)
{
    setObjectName(QStringLiteral("fSenha"));
    setWindowTitle(QStringLiteral("Senha do banco de dados"));
    // Wide enough for the whole title in any window manager's frame.
    setMinimumWidth(460);
    auto* formulario = new QFormLayout(this);
    lPedido = new QLabel(this);
    lPedido->setObjectName(QStringLiteral("lPedido"));
    lPedido->setWordWrap(true);
    // The sentence includes names from outside and text being typed; plain format keeps Qt from
    // rendering markup in them.
    lPedido->setTextFormat(Qt::PlainText);
    formulario->addRow(lPedido);
    // Editable: the user saved by an earlier run may not be the one wanted now.
    eUsuario = new QLineEdit(usuario, this);
    eUsuario->setObjectName(QStringLiteral("eUsuario"));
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
    const QString onde = servidor.isEmpty() ? QStringLiteral("O servidor local") : QStringLiteral("O servidor %1").arg(servidor);
    const QString qual = banco.isEmpty() ? QStringLiteral("no banco de dados") : QStringLiteral("no banco de dados \"%1\"").arg(banco);
    // Captures onde and qual by value, because the connection outlives the constructor. With
    // server "srv", database "loja" and user "ana" it gives: O servidor srv pede a senha do
    // usuário ana para entrar no banco de dados "loja".
    const auto diz = [this, onde, qual] {
        lPedido->setText(QStringLiteral("%1 pede a senha do usuário %2 para entrar %3.").arg(onde, eUsuario->text().trimmed(), qual));
    };
    connect(eUsuario, &QLineEdit::textChanged, this, diz);
    // The initial text emits no textChanged, so the first sentence has to be set by hand.
    diz();
    eSenha->setFocus();
}

std::optional<QString> TfSenha::Pede(QString& usuario, const QString& servidor, const QString& banco, QWidget* pai)
{
    TfSenha dialogo(usuario, servidor, banco, pai);
    if (dialogo.exec() != QDialog::Accepted)
        return std::nullopt;
    // Reached only on OK: a cancel leaves the caller's user untouched. The user is trimmed, the
    // password is taken exactly as typed.
    usuario = dialogo.eUsuario->text().trimmed();
    QString senha = dialogo.eSenha->text();
    dialogo.eSenha->clear();
    return senha;
}
