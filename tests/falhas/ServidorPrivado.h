#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own, in a temporary folder, for faults that would break the other tests
// sharing the suite's server (a hard stop). Same binaries and the same settings as scripts/lib/pg.sh.
class ServidorPrivado {
public:
    ServidorPrivado();
    ~ServidorPrivado();
    ServidorPrivado(const ServidorPrivado&) = delete;
    ServidorPrivado& operator=(const ServidorPrivado&) = delete;

    // Creates the cluster on first use and starts the server; an empty text on success, else what went wrong.
    QString inicia();
    // pg_ctl stop -m immediate: the server processes die at once, as in a power cut of the server.
    QString paraImediato();
    // The socket folder, as a `server` value or a "host" parameter names it.
    QString socket() const { return pasta_.path(); }

private:
    QString pgCtl(const QStringList& argumentos) const;

    QTemporaryDir pasta_;
    QString bin_;
};
