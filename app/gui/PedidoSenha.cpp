#include "app/gui/PedidoSenha.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

TfSenha::TfSenha(const QString& usuario, QWidget* pai)
    : QDialog(pai)
{
    setObjectName(QStringLiteral("fSenha"));
    setWindowTitle(QStringLiteral("Senha do banco de dados"));
    auto* formulario = new QFormLayout(this);
    auto* lUsuario = new QLabel(usuario, this);
    lUsuario->setObjectName(QStringLiteral("lUsuario"));
    lUsuario->setTextFormat(Qt::PlainText);
    formulario->addRow(QStringLiteral("Usuário:"), lUsuario);
    eSenha = new QLineEdit(this);
    eSenha->setObjectName(QStringLiteral("eSenha"));
    eSenha->setEchoMode(QLineEdit::Password);
    formulario->addRow(QStringLiteral("&Senha:"), eSenha);
    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    formulario->addRow(botoes);
    connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
    eSenha->setFocus();
}

std::optional<QString> TfSenha::Pede(const QString& usuario, QWidget* pai)
{
    TfSenha dialogo(usuario, pai);
    if (dialogo.exec() != QDialog::Accepted)
        return std::nullopt;
    QString senha = dialogo.eSenha->text();
    dialogo.eSenha->clear();
    return senha;
}
