#!/bin/bash
# The real boot image loads and unloads a small module again and again
# (tests/modules/cycles_init.c): every load succeeds, the addresses that a
# stale procedure variable in a global, one in a record, or a record of the
# module's type still hold are not handed out again, a few addresses serve
# all the other copies, the module memory counted in used stays where it
# was, the stale calls trap, the record's descriptor stays readable, and
# once all is dropped the held addresses are given back.
#   load_cycles.sh WINE_RUN IMAGE MODULES_DIR [CYCLES]
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3 cycles=${4:-2000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Code"
cp "$modules/Cycles/"*.kmc "$tmp/Code/"
VELTRANE_CYCLES=$cycles VELTRANE_MESSAGES="$tmp/msgs" timeout 300 "$wine_run" "$image" /USE "Z:${tmp//\//\\}" >"$tmp/out"
code=$?
out=$(tr -d '\r' <"$tmp/out")
msgs=$(cat "$tmp/msgs" 2>/dev/null)
echo "$out"
echo "$msgs"
expect_exit 1 "$code" "Veltrane.exe"
expected='first copies unloaded
failed loads 0
loads on the held addresses 0
addresses: a few, reused
module memory: flat
held by a global: stale call trapped
held by a record'"'"'s field: stale call trapped
held by a record of its type: descriptor readable
dropped: addresses given back'
[ "$out" = "$expected" ] || fail "output differs from:
$expected"
[ "$(grep -c '^| illegal execution' <<<"$msgs")" = 2 ] || fail "not two reports of stale calls"
