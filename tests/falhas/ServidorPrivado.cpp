/*
 * Runs a throwaway PostgreSQL cluster by calling initdb and pg_ctl as child processes and waiting
 * for each. Failures travel back as text, and an empty string means success. The temporary folder
 * holds the data, the log and the socket, so a server can be stopped hard and started again on the
 * same data.
 */
#include "tests/falhas/ServidorPrivado.h"

#include <QDir>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace {

// PostgreSQL refuses to run as root: as root, its programs run as user postgres.
QString roda(const QString& programa, const QStringList& argumentos)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0)
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), programa} + argumentos);
    else
        p.start(programa, argumentos);
    // A program that cannot start or exceeds two minutes fails the first test, so the exit status
    // is read only once the process has finished.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return programa + u' ' + argumentos.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
    return {};
}

} // namespace

ServidorPrivado::ServidorPrivado() : pasta_(QStringLiteral("/tmp/mesclar-pg-XXXXXX"))
{
    // scripts/lib/pg.sh found the server's programs for the suite's own server: the same ones, whatever the version.
    bin_ = qEnvironmentVariable("MESCLAR_PG_BIN");
    // The temporary folder belongs to root alone, so without the change of owner initdb, running
    // as postgres, could not create the cluster in it.
    if (::geteuid() == 0 && pasta_.isValid()) {
        if (const passwd* pw = ::getpwnam("postgres")) [[maybe_unused]]
            const int r = ::chown(QFile::encodeName(pasta_.path()).constData(), pw->pw_uid, pw->pw_gid);
    }
}

ServidorPrivado::~ServidorPrivado()
{
    // The pid file exists while a server runs. Stopping here, before the members are destroyed,
    // keeps the folder from being deleted under a live server.
    if (QFile::exists(pasta_.path() + QStringLiteral("/dados/postmaster.pid")))
        paraImediato();
}

QString ServidorPrivado::pgCtl(const QStringList& argumentos) const
{
    return roda(bin_ + QStringLiteral("/pg_ctl"), QStringList{QStringLiteral("-D"), pasta_.path() + QStringLiteral("/dados")} + argumentos);
}

QString ServidorPrivado::inicia()
{
    if (!pasta_.isValid())
        return QStringLiteral("sem pasta temporária");
    if (bin_.isEmpty())
        return QStringLiteral("MESCLAR_PG_BIN não definido (rode os testes por scripts/test)");
    const QString dados = pasta_.path() + QStringLiteral("/dados");
    // initdb refuses a folder with data, so a start after a stop skips it and recovers the
    // existing cluster.
    if (!QFile::exists(dados + QStringLiteral("/PG_VERSION"))) {
        const QString erro
            = roda(bin_ + QStringLiteral("/initdb"),
                   {QStringLiteral("-D"), dados, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                    QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")});
        if (!erro.isEmpty())
            return erro;
    }
    return pgCtl({QStringLiteral("-l"), pasta_.path() + QStringLiteral("/servidor.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                  QStringLiteral("60"), QStringLiteral("start"), QStringLiteral("-o"),
                  QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -p 5432 -c fsync=off "
                                 "-c full_page_writes=off")
                      .arg(pasta_.path())});
}

QString ServidorPrivado::paraImediato()
{
    return pgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}
