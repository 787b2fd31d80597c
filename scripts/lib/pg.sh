# Throwaway PostgreSQL servers for the tests, the demo and the benchmarks.
# pg_inicia PASTA: creates (or reuses) a cluster in PASTA/dados listening only on the socket folder PASTA,
# port 5432, and exports PGHOST/PGPORT/PGUSER for the programs that follow. pg_para PASTA stops it.
# PG_BIN names the folder of the server's programs (initdb, pg_ctl); PG_VERSAO a major to take from
# scripts/lib/servidores.sh instead; when neither is given, Debian's server is found below.

# pg_config may be the client library's (on Debian its bindir can be a version whose server is not installed),
# so a folder counts only if initdb is in it. Debian keeps each server version in /usr/lib/postgresql/N/bin:
# failing pg_config, the newest of those.
_pg_bin_do_servidor() {
    local d
    d=$(pg_config --bindir 2>/dev/null) || d=
    if [ -n "$d" ] && [ -x "$d/initdb" ]; then
        echo "$d"
        return
    fi
    for d in $(ls -dv /usr/lib/postgresql/*/bin 2>/dev/null | tac); do
        if [ -x "$d/initdb" ]; then
            echo "$d"
            return
        fi
    done
    return 1
}

if [ -z "${PG_BIN:-}" ] && [ -n "${PG_VERSAO:-}" ]; then
    . "$(dirname "${BASH_SOURCE[0]}")/servidores.sh"
    PG_BIN=$(pg_bin_da_versao "$PG_VERSAO") || return 1 2>/dev/null || exit 1
elif [ -z "${PG_BIN:-}" ]; then
    PG_BIN=$(_pg_bin_do_servidor) || {
        echo "pg.sh: não achei os programas do servidor PostgreSQL (initdb); instale o pacote postgresql ou informe a pasta em PG_BIN" >&2
        return 1 2>/dev/null || exit 1
    }
elif [ ! -x "$PG_BIN/initdb" ]; then
    echo "pg.sh: PG_BIN=$PG_BIN não tem o initdb do PostgreSQL" >&2
    return 1 2>/dev/null || exit 1
fi

# A server from the npm registry comes without psql: Debian's client speaks to every major.
_pg_psql() {
    if [ -x "$PG_BIN/psql" ]; then echo "$PG_BIN/psql"; else command -v psql; fi
}

_pg_como_dono() {
    # PostgreSQL refuses to run as root.
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

pg_inicia() {
    local pasta=$1
    mkdir -p "$pasta"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$pasta"; fi
    if [ ! -f "$pasta/dados/PG_VERSION" ]; then
        _pg_como_dono "$PG_BIN/initdb" -D "$pasta/dados" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$pasta/initdb.log" 2>&1 \
            || { cat "$pasta/initdb.log" >&2; return 1; }
        # Members of role mesclar_senha log in by password so that the password paths can be tested; everyone else is trusted.
        { echo "local all +mesclar_senha scram-sha-256"; cat "$pasta/dados/pg_hba.conf"; } >"$pasta/hba.tmp"
        _pg_como_dono cp "$pasta/hba.tmp" "$pasta/dados/pg_hba.conf"
        rm -f "$pasta/hba.tmp"
    fi
    _pg_como_dono "$PG_BIN/pg_ctl" -D "$pasta/dados" -l "$pasta/servidor.log" -w -t 60 start \
        -o "-c listen_addresses='' -c unix_socket_directories='$pasta' -p 5432 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100 -c password_encryption=scram-sha-256 ${PG_OPCOES_EXTRA:-}" >/dev/null \
        || { cat "$pasta/servidor.log" >&2; return 1; }
    export PGHOST=$pasta PGPORT=5432 PGUSER=postgres
    "$(_pg_psql)" -qAtX -d postgres -c "do \$\$ begin create role mesclar_senha nologin; exception when duplicate_object then null; end \$\$" >/dev/null
    export MESCLAR_PG_DADOS=$pasta/dados MESCLAR_PG_BIN=$PG_BIN
}

pg_para() {
    local pasta=$1
    if [ -f "$pasta/dados/postmaster.pid" ]; then
        _pg_como_dono "$PG_BIN/pg_ctl" -D "$pasta/dados" -m fast -w stop >/dev/null 2>&1 \
            || _pg_como_dono "$PG_BIN/pg_ctl" -D "$pasta/dados" -m immediate -w stop >/dev/null 2>&1 || true
    fi
}
