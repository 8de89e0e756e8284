#!/bin/bash
# Crafted code files, each breaking one rule of the descriptors that the
# loader checks (block pointers and sizes, the name, a record type's layout,
# offsets and addends that leave their blocks), or using what the format
# allows: the real image loads them one after the other and each ends in
# the result code its case gives; then a good module loads and runs after a
# collection. Then the detail limits and traced fields, through the shell.
#   crafted_loads.sh WINE_RUN IMAGE MODULES_DIR GOOD.kmc CRAFTED_FILES
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3 good=$4 crafted=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/use/Code" "$tmp/shell/Code"
cp "$image" "$tmp/bin/"
cp "$modules/DamageInit/Init.kmc" "$modules/Lib/Lib.kmc" "$modules/Client/Client.kmc" "$modules/Crowd/Crowd.kmc" \
  "$modules/Party/Party.kmc" "$tmp/use/Code/"
"$crafted" "$tmp/use/Code" "$good" >"$tmp/cases" || fail "the crafted files were not made"
# A descriptor needs 32 detail fields at most; one more is refused.
printf 'Crowd crowd-33-details 2\nParty party-32-details 0\n' >>"$tmp/cases"

VELTRANE_LOADS=$(cut -d' ' -f1 "$tmp/cases" | tr '\n' ' ') VELTRANE_MESSAGES="$tmp/msgs" \
  timeout 240 "$wine_run" "$tmp/bin/$(basename "$image")" /USE "Z:${tmp//\//\\}\\use" >"$tmp/out" 2>/dev/null
code=$?
[ "$code" = 124 ] && fail "the image hung: $(tr -d '\r' <"$tmp/out" | tail -2)"
expect_exit 1 "$code" "the crafted loads"
tr -d '\r' <"$tmp/out" >"$tmp/lines"
[ "$(tail -1 "$tmp/lines")" = "P 42" ] || fail "Client.Run after the crafted loads: $(tail -1 "$tmp/lines")"
[ ! -s "$tmp/msgs" ] || fail "a trap: $(cat "$tmp/msgs")"
while read -r name case want; do
  got=$(grep -E "^$name (res -?[0-9]+|trap)$" "$tmp/lines" | cut -d' ' -f2-)
  [ "$got" = "res $want" ] || fail "$case: $got, expected res $want"
  echo "$case: res $want"
done <"$tmp/cases"

# An abstract Init is not called; a record held only by ItemAttr.ptr stays
# until the process ends.
cp "$(dirname "$image")/Code/Init.kmc" "$modules/Lazy/Lazy.kmc" "$modules/Holder/Holder.kmc" "$modules/Party/Party.kmc" "$tmp/shell/Code/"
printf 'Lazy.Run\nHolder.Make\ncollect\nHolder.Check\nParty.Run\nquit\n' |
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" /USE "Z:${tmp//\//\\}\\shell" >"$tmp/out" 2>/dev/null
code=$?
expect_exit 0 "$code" "the detail session"
out=$(tr -d '\r' <"$tmp/out" | grep -v '^before: \|^after: ')
want="Lazy: made with its detail
Holder: made
Holder: the mark is kept
Party: 32 details
Holder: the mark was collected"
[ "$out" = "$want" ] || fail "the detail session:"$'\n'"$out"$'\n'"expected"$'\n'"$want"
[ ! -s "$tmp/msgs" ] || fail "the detail session: $(cat "$tmp/msgs")"
echo "details: an abstract Init is skipped, ItemAttr.ptr is traced, 32 details are made"
