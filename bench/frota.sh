#!/usr/bin/env bash
# The chain benchmark (scripts/bench frota [LOJAS] [PARALELO]): LOJAS small stores (default 50), all copies of one
# generated store, merged by one --lojas run at --paralelo 1 and then, on fresh copies, at PARALELO (default: the
# program's own default). Prints each run's time and peak memory (the process's maximum resident set) and the speed-up.
# Expects the caller (scripts/bench) to have built mesclar-produtos-cli into $construcao.
set -euo pipefail
raiz=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$raiz"
construcao=${MESCLAR_BUILD:-build}
lojas=${1:-50}
paralelo=${2:-}
cli="$construcao/bin/mesclar-produtos-cli"

. scripts/lib/pg.sh
pasta=$(mktemp -d /tmp/mesclar-frota.XXXXXX)
chmod 755 "$pasta"
trap 'pg_para "$pasta"; rm -rf "$pasta"' EXIT
pg_inicia "$pasta"
# Found before psql below names a function: command -v would find the function.
psql_bin=$(_pg_psql)
psql() { "$psql_bin" -qAtX -v ON_ERROR_STOP=1 "$@" >/dev/null; }

# A small store: 4000 products, about a third of the barcodes shared, 2000 rows per item table.
psql -d postgres -c "create database frota_modelo"
psql -d frota_modelo -f referencia/loja.sql
psql -d frota_modelo -v semente=0.3 -v produtos=4000 -v sem_codbar=100 -v partilha=0.3 -v maior=4 -v barras=3000 \
    -v variante=0.08 -v cor_nula=0.10 -v cor_vazia=0.05 -v itens=14000 -v extras=400 -v precos=8000 -f bench/gera_loja.sql
grupos=$("$psql_bin" -qAtX -d frota_modelo -c "select count(*) from (select codbar from mercador where trim(coalesce(codbar, '')) <> '' group by codbar having count(*) > 1) g")
export XDG_CONFIG_HOME="$pasta/config" XDG_DATA_HOME="$pasta/dados"

# Fresh copies of the store, the list naming them; then one chain run under /usr/bin/time.
roda() {
    local p=$1 lista="$pasta/lojas-$1.txt" medida="$pasta/tempo-$1.txt"
    : >"$lista"
    for i in $(seq 1 "$lojas"); do
        psql -d postgres -c "create database frota_${p}_$i template frota_modelo"
        echo "[$PGHOST]/frota_${p}_$i | loja $i" >>"$lista"
    done
    local opcao=()
    [ -n "$p" ] && [ "$p" != padrao ] && opcao=(--paralelo "$p")
    /usr/bin/time -v -o "$medida" "$cli" --lojas "$lista" --sim "${opcao[@]}" >"$pasta/saida-$p.txt" 2>/dev/null || {
        echo "frota: a rede em --paralelo $p não terminou bem (código $?):" >&2
        tail -20 "$pasta/saida-$p.txt" >&2
        exit 1
    }
    for i in $(seq 1 "$lojas"); do psql -d postgres -c "drop database frota_${p}_$i"; done
    local s kb
    s=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$medida" | awk -F: '{ t = 0; for (i = 1; i <= NF; i++) t = t * 60 + $i; print t }')
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$medida")
    echo "$s $kb"
}

echo "frota: $lojas lojas de 4000 produtos ($grupos grupos com duplicados cada), mesclagem de verdade (--sim)"
r=$(roda 1)
read -r s1 kb1 <<<"$r"
printf '  %-24s %7.1f s, memória máxima %6d KiB\n' "--paralelo 1:" "$s1" "$kb1"
r=$(roda "${paralelo:-padrao}")
read -r sp kbp <<<"$r"
printf '  %-24s %7.1f s, memória máxima %6d KiB\n' "--paralelo ${paralelo:-4 (padrão)}:" "$sp" "$kbp"
awk -v a="$s1" -v b="$sp" 'BEGIN { printf "  aceleração: %.2fx\n", a / b }'
