#pragma once

#include "tests/support/Apoio.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Gives each test a database of its own on the throwaway server of scripts/test (found through PGHOST and
// friends), holding the store tables of referencia/loja.sql, and drops it afterwards. A server that
// cannot be reached fails the test loudly.
class BancoTeste : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const QString& nomeBanco() const { return banco_; }
    // The socket folder or host of the test server, as a config.ini `server` value would name it.
    static QString servidor();

    // Runs SQL on the test database outside the code under test; a failure fails the test.
    void executa(const QString& sql) const;
    // Rows as text; a null column is a null QString.
    QList<QStringList> linhas(const QString& sql) const;
    // The first column of the first row, or a null QString when there is no row.
    QString valor(const QString& sql) const;
    // Writes PASTA/ini/config.ini with [geral] server and Database: PASTA is then a store's installation folder.
    static void escreveConfig(const QString& pasta, const QString& server, const QString& database);

    // Runs the SQL file at `caminho` on the test database.
    void carrega(const QString& caminho) const;

private:
    QString banco_;
};

// Runs SQL as the server's superuser on the maintenance database; throws std::runtime_error on failure.
void executaNoServidor(const QString& banco, const QString& sql);
// Drops a test database even while a connection of a test is still on it, on every server version.
void ApagaBanco(const QString& banco);

// A role that may read and write the store's tables in `banco` and keep the journal there but, like every role there,
// may not create temporary tables; answers its name.
QString PapelSemTemporarias(const QString& banco);
