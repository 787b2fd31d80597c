#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

class QLabel;

// Asks for the database password of a user, masked, in a box that also lets the user be changed, saying which server
// and database ask for it. The password is only handed back: never shown, kept or logged.
class TfSenha : public QDialog {
    Q_OBJECT
public:
    explicit TfSenha(const QString& usuario, const QString& servidor = {}, const QString& banco = {}, QWidget* pai = nullptr);

    QLabel* lPedido;
    QLineEdit* eUsuario;
    QLineEdit* eSenha;

    // nullopt when the user gives up; otherwise the password, and `usuario` as the box held it.
    static std::optional<QString> Pede(QString& usuario, const QString& servidor = {}, const QString& banco = {}, QWidget* pai = nullptr);
};
