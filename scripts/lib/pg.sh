# Throwaway PostgreSQL 15 servers for the tests, the demo and the benchmarks.
# pg_inicia PASTA: creates (or reuses) a cluster in PASTA/dados listening only on the socket folder PASTA,
# port 5432, and exports PGHOST/PGPORT/PGUSER for the programs that follow. pg_para PASTA stops it.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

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
        -o "-c listen_addresses='' -c unix_socket_directories='$pasta' -p 5432 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100 ${PG_OPCOES_EXTRA:-}" >/dev/null \
        || { cat "$pasta/servidor.log" >&2; return 1; }
    export PGHOST=$pasta PGPORT=5432 PGUSER=postgres
    "$PG_BIN/psql" -qAtX -d postgres -c "do \$\$ begin create role mesclar_senha nologin; exception when duplicate_object then null; end \$\$" >/dev/null
    export MESCLAR_PG_DADOS=$pasta/dados MESCLAR_PG_BIN=$PG_BIN
}

pg_para() {
    local pasta=$1
    if [ -f "$pasta/dados/postmaster.pid" ]; then
        _pg_como_dono "$PG_BIN/pg_ctl" -D "$pasta/dados" -m fast -w stop >/dev/null 2>&1 \
            || _pg_como_dono "$PG_BIN/pg_ctl" -D "$pasta/dados" -m immediate -w stop >/dev/null 2>&1 || true
    fi
}
