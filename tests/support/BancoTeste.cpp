/*
 * Gives each test a PostgreSQL database of its own and the means to fill, query and drop it
 * through libpq. SetUp creates the database and loads the fixture, and TearDown drops it. Every
 * statement goes through conecta and roda, which turn a failure into std::runtime_error. Each
 * helper call opens its own connection and closes it on return, so temporary tables, SET values or
 * an open transaction do not carry over to the next call.
 */
#include "tests/support/BancoTeste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>

namespace {

struct FechaConexao {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct LimpaResultado {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ConexaoPtr = std::unique_ptr<PGconn, FechaConexao>;
using ResultadoPtr = std::unique_ptr<PGresult, LimpaResultado>;

// Only the database name and encoding are given here; libpq takes host, port, user and password
// from the PG* environment or its defaults.
ConexaoPtr conecta(const QString& banco)
{
    const QByteArray nome = banco.toUtf8();
    const char* chaves[] = {"dbname", "client_encoding", nullptr};
    const char* valores[] = {nome.constData(), "UTF8", nullptr};
    ConexaoPtr c(PQconnectdbParams(chaves, valores, 1));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("servidor de teste inacessível (PGHOST=") + qgetenv("PGHOST").toStdString()
                                 + "; rode os testes por scripts/test): " + PQerrorMessage(c.get()));
    return c;
}

// PQexec runs several statements separated by semicolons as one implicit transaction and returns
// only the last result, so an error in one undoes those before it, unless the text has its own
// begin or commit.
ResultadoPtr roda(PGconn* c, const QString& sql)
{
    ResultadoPtr r(PQexec(c, sql.toUtf8().constData()));
    // A null result reads as PGRES_FATAL_ERROR and so throws too, as does an empty query.
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(PQerrorMessage(c)) + "\nem: " + sql.toStdString());
    return r;
}

} // namespace

void executaNoServidor(const QString& banco, const QString& sql)
{
    auto c = conecta(banco);
    roda(c.get(), sql);
}

void ApagaBanco(const QString& banco)
{
    // `drop database … with (force)` only exists from 13 on.
    auto c = conecta(QStringLiteral("postgres"));
    roda(c.get(),
         QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where datname = '%1' and pid <> pg_backend_pid()")
             .arg(banco));
    // Sent apart from the select above because PostgreSQL refuses DROP DATABASE inside a
    // transaction block, even an implicit one.
    roda(c.get(), QStringLiteral("drop database if exists %1").arg(banco));
}

QString PapelSemTemporarias(const QString& banco)
{
    const QString papel = banco + QStringLiteral("_sem_temp");
    // Roles belong to the whole server, so an existing one is accepted. TEMPORARY is revoked from
    // public because every role gets it from there by default. The grants reach only tables and
    // sequences that already exist, so load the schema first.
    executaNoServidor(banco,
                      QStringLiteral("do $$ begin create role %1 login; exception when duplicate_object then null; end $$;"
                                     "revoke temporary on database %2 from public;"
                                     "grant select, insert, update, delete on all tables in schema public to %1;"
                                     "grant usage, select, update on all sequences in schema public to %1;"
                                     "grant create on database %2 to %1;")
                          .arg(papel, banco));
    return papel;
}

QString BancoTeste::servidor()
{
    const QString host = qEnvironmentVariable("PGHOST");
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

void BancoTeste::SetUp()
{
    // Process 4321 drawing 77 gets t_4321_77, which needs no quoting in SQL.
    banco_ = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(QRandomGenerator::global()->generate() & 0x7fffffff);
    try {
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create database %1").arg(banco_));
        carrega(QStringLiteral(MESCLAR_LOJA_SQL));
    } catch (const std::exception& e) {
        banco_.clear();
        GTEST_FAIL() << e.what();
    }
}

void BancoTeste::TearDown()
{
    // GoogleTest runs TearDown even when SetUp failed, which leaves the name empty.
    if (banco_.isEmpty())
        return;
    try {
        ApagaBanco(banco_);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void BancoTeste::carrega(const QString& caminho) const
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture ausente: " + caminho.toStdString());
    executa(QString::fromUtf8(f.readAll()));
}

void BancoTeste::executa(const QString& sql) const
{
    auto c = conecta(banco_);
    roda(c.get(), sql);
}

QList<QStringList> BancoTeste::linhas(const QString& sql) const
{
    auto c = conecta(banco_);
    auto r = roda(c.get(), sql);
    QList<QStringList> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        QStringList linha;
        // PQgetvalue returns "" for a null as well, so only PQgetisnull tells the two apart.
        for (int j = 0; j < PQnfields(r.get()); ++j)
            linha << (PQgetisnull(r.get(), i, j) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), i, j)));
        out << linha;
    }
    return out;
}

QString BancoTeste::valor(const QString& sql) const
{
    const auto ls = linhas(sql);
    // A null in the first column looks the same as no row.
    return ls.isEmpty() || ls.first().isEmpty() ? QString() : ls.first().first();
}

void BancoTeste::escreveConfig(const QString& pasta, const QString& server, const QString& database)
{
    QDir().mkpath(pasta + QStringLiteral("/ini"));
    QFile f(pasta + QStringLiteral("/ini/config.ini"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("não gravou config.ini");
    f.write(QStringLiteral("[geral]\r\nserver=%1\r\nDatabase=%2\r\n").arg(server, database).toUtf8());
}
