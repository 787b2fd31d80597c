#!/usr/bin/env bash
# Runs scripts/demo as on a machine without a display, in a state folder of its own, with the programs of this
# build; it must finish well, show the dry run and the real run with the same counts, and stop its server.
set -uo pipefail
raiz=$1
bin=$2

pasta=$(mktemp -d /tmp/mesclar-demo-teste.XXXXXX)
chmod 755 "$pasta"
trap 'rm -rf "$pasta"' EXIT

saida=$(env -u DISPLAY -u WAYLAND_DISPLAY MESCLAR_DEMO_DIR="$pasta/estado" MESCLAR_DEMO_SEM_BUILD=1 MESCLAR_DEMO_BIN="$bin" \
    "$raiz/scripts/demo" --novo 2>&1)
codigo=$?
printf '%s\n' "$saida"

falha() { echo "FALHOU: $*" >&2; exit 1; }
[ "$codigo" -eq 0 ] || falha "scripts/demo saiu com $codigo"
grep -qx 'Resumo da simulação (o que uma execução de verdade faria):' <<<"$saida" || falha "sem o resumo da simulação"
grep -qx 'Simulação: nada foi alterado no banco; todas as alterações foram desfeitas.' <<<"$saida" || falha "sem o aviso da simulação"
grep -qx 'Resumo:' <<<"$saida" || falha "sem o resumo da mesclagem"
[ "$(grep -cx '  Produtos excluídos (duplicados): 51' <<<"$saida")" -eq 2 ] || falha "a simulação e a mesclagem não juntaram os 51 duplicados da loja"
grep -q '^Grupo suspeito: descrições diferentes' <<<"$saida" || falha "o grupo de descrições diferentes não foi mostrado"
grep -qx '  GTIN 07891001002857' <<<"$saida" || falha "o açúcar com o código de 14 dígitos não foi mostrado como equivalente"
grep -qx '  7891001020612  423  Pão de Queijo Forno de Minas 400g' <<<"$saida" || falha "o dígito verificador errado não foi mostrado"
grep -q '1000002 Panetone Frutas Cristalizadas 400g \[extras: 1000001\]' <<<"$saida" || falha "o código de sete dígitos não virou código de barras extra"
grep -q '^A ferramenta junta os produtos em grupos: um grupo são' <<<"$saida" || falha "sem a explicação do que é um grupo"
[ ! -e "$pasta/estado/pg/dados/postmaster.pid" ] || falha "o servidor da demonstração ficou no ar"

# Again on the store just merged: nothing is left, and neither step runs.
saida=$(env -u DISPLAY -u WAYLAND_DISPLAY MESCLAR_DEMO_DIR="$pasta/estado" MESCLAR_DEMO_SEM_BUILD=1 MESCLAR_DEMO_BIN="$bin" \
    "$raiz/scripts/demo" 2>&1)
codigo=$?
printf '%s\n' "$saida"
[ "$codigo" -eq 0 ] || falha "scripts/demo na loja mesclada saiu com $codigo"
grep -q 'Esta loja já foi mesclada: não há nada para mesclar' <<<"$saida" || falha "a loja mesclada não foi reconhecida"
! grep -q 'Resumo' <<<"$saida" || falha "a loja mesclada rodou a simulação ou a mesclagem"
[ ! -e "$pasta/estado/pg/dados/postmaster.pid" ] || falha "o servidor da demonstração ficou no ar"
echo "demo sem tela: ok"
