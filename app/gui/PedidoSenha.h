#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

// Asks for the database password of a user, masked. The password is only handed back: never shown, kept or logged.
class TfSenha : public QDialog {
    Q_OBJECT
public:
    explicit TfSenha(const QString& usuario, QWidget* pai = nullptr);

    QLineEdit* eSenha;

    // nullopt when the user gives up.
    static std::optional<QString> Pede(const QString& usuario, QWidget* pai = nullptr);
};
