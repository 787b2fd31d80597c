#!/usr/bin/env bash
# A store merged on an old server, dumped and restored onto a newer major (the usual upgrade), is undone there: the
# store comes back row for row. The journal's addresses and writing transactions are gone with the dump, so the undo
# pairs every row anew, by key or, on the item table left without one, by hash.
#   atualizacao_servidor_teste.sh RAIZ BIN [ANTIGO [NOVO]]   (majors; 10 and 18 by default)
set -uo pipefail
raiz=$1
bin=$2
antigo=${3:-10}
novo=${4:-18}

falha() { echo "FALHOU: $*" >&2; exit 1; }
. "$raiz/scripts/lib/servidores.sh"
bin_antigo=$(pg_bin_da_versao "$antigo") || falha "sem o PostgreSQL $antigo"
bin_novo=$(pg_bin_da_versao "$novo") || falha "sem o PostgreSQL $novo"

pasta=$(mktemp -d /tmp/mesclar-atualizacao.XXXXXX)
chmod 755 "$pasta"
# Each server in a shell of its own: pg.sh finds its programs once, when it is read.
servidor() { # VERSAO_BIN PASTA start|stop
    ( PG_BIN=$1; . "$raiz/scripts/lib/pg.sh"; if [ "$3" = start ]; then pg_inicia "$2" >/dev/null; else pg_para "$2"; fi )
}
trap 'servidor "$bin_antigo" "$pasta/antigo" stop; servidor "$bin_novo" "$pasta/novo" stop; rm -rf "$pasta"' EXIT
servidor "$bin_antigo" "$pasta/antigo" start || falha "o PostgreSQL $antigo não subiu"
servidor "$bin_novo" "$pasta/novo" start || falha "o PostgreSQL $novo não subiu"

unset PGHOSTADDR PGDATABASE PGPASSWORD PGSERVICE PGOPTIONS
export PGPORT=5432 PGUSER=postgres XDG_CONFIG_HOME=$pasta/config XDG_DATA_HOME=$pasta/dados
sql() { psql -X -q -At -v ON_ERROR_STOP=1 -h "$1" -d loja -c "$2"; }
# Every store table's rows as text, sorted: what must come back.
loja() {
    local t
    for t in $(psql -X -At -h "$1" -d loja -c "select quote_ident(tablename) from pg_tables where schemaname = 'public' order by 1"); do
        echo "== $t"
        psql -X -At -h "$1" -d loja -c "select x::text from $t x order by 1"
    done
}
instalacao() { mkdir -p "$pasta/$1/ini"; printf '[geral]\r\nserver=%s\r\nDatabase=loja\r\n' "$pasta/$2" >"$pasta/$1/ini/config.ini"; }

createdb -h "$pasta/antigo" loja || falha "createdb"
psql -X -q -v ON_ERROR_STOP=1 -h "$pasta/antigo" -d loja -f "$raiz/referencia/loja.sql" -f "$raiz/demo/loja_demo.sql" >/dev/null \
    || falha "a loja de demonstração não carregou no PostgreSQL $antigo"
sql "$pasta/antigo" "alter table itevenco drop constraint if exists itevenco_pkey" || falha "itevenco sem chave"
antes=$(loja "$pasta/antigo")

instalacao inst_antigo antigo
"$bin/mesclar-produtos-cli" --local "$pasta/inst_antigo" --sim >"$pasta/mescla.log" 2>&1 \
    || { cat "$pasta/mescla.log"; falha "a mesclagem no PostgreSQL $antigo saiu com $?"; }
[ "$(loja "$pasta/antigo")" != "$antes" ] || falha "a mesclagem não mudou nada"

# The upgrade: a plain dump of the old server, restored onto the new one.
pg_dump -h "$pasta/antigo" -d loja >"$pasta/loja.sql" || falha "pg_dump do PostgreSQL $antigo"
createdb -h "$pasta/novo" loja || falha "createdb no novo"
psql -X -q -v ON_ERROR_STOP=1 -h "$pasta/novo" -d loja -f "$pasta/loja.sql" >/dev/null || falha "a restauração no PostgreSQL $novo"

instalacao inst_novo novo
"$bin/mesclar-produtos-cli" --local "$pasta/inst_novo" --desfazer 1 --sim >"$pasta/desfaz.log" 2>&1
codigo=$?
cat "$pasta/desfaz.log"
[ "$codigo" -eq 0 ] || falha "o desfazimento no PostgreSQL $novo saiu com $codigo"
depois=$(loja "$pasta/novo")
if [ "$depois" != "$antes" ]; then
    diff <(printf '%s\n' "$antes") <(printf '%s\n' "$depois") | head -40
    falha "a loja desfeita no PostgreSQL $novo não é a de antes da mesclagem no $antigo"
fi
echo "mesclada no PostgreSQL $antigo, desfeita no $novo depois da atualização: ok"
