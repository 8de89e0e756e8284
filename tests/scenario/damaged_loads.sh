#!/bin/bash
# A few hundred damaged code files, made from the code files of Lib, Rec and
# Client, loaded one after the other by the real boot image in one process:
# each load ends in the loader's result code or a trap, the image neither
# crashes nor hangs, and afterwards a good module loads and runs.
#   damaged_loads.sh WINE_RUN IMAGE MODULES_DIR DAMAGED_FILES
. "$(dirname "$0")/lib.sh"
wine_run=$1 boot=$2 modules=$3 damaged=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/use/Code"
cp "$boot" "$tmp/bin/"
cp "$modules/DamageInit/Init.kmc" "$modules/Lib/Lib.kmc" "$modules/Client/Client.kmc" "$tmp/use/Code/"

"$damaged" "$tmp/use/Code" 15 120 "$modules/Lib/Lib.kmc" "$modules/Rec/Rec.kmc" "$modules/Client/Client.kmc" \
  >"$tmp/kinds" || fail "the damaged files were not made"
count=$(wc -l <"$tmp/kinds")

VELTRANE_LOADS=$(cut -d' ' -f1 "$tmp/kinds" | tr '\n' ' ') VELTRANE_MESSAGES="$tmp/msgs" \
  timeout 240 "$wine_run" "$tmp/bin/$(basename "$boot")" /USE "Z:${tmp//\//\\}\\use" >"$tmp/out" 2>"$tmp/err"
code=$?
tr -d '\r' <"$tmp/out" >"$tmp/lines"
# A damaged body may print damaged text, without its line's end.
grep -aoE 'D[a-z]+ (res -?[0-9]+|trap)$' "$tmp/lines" >"$tmp/loads"
last=$(tail -1 "$tmp/loads")
[ "$code" = 124 ] && fail "the image hung after: $last"
expect_exit 1 "$code" "the image (last load: $last)"
grep -aqx "loads $count" "$tmp/lines" || fail "not every load ended (last: $last)"
[ "$(tail -1 "$tmp/lines")" = "P 42" ] || fail "Client.Run after the damaged loads: $(tail -1 "$tmp/lines")"

# One result per file, in order: a result code for the kind of damage.
paste -d' ' "$tmp/kinds" "$tmp/loads" >"$tmp/results"
awk -v count="$count" '
  NF < 4 || $1 != $3 { print "FAIL: " $1 ": no result in its turn (" $0 ")"; bad = 1; next }
  $4 == "res" && $5 !~ /^[0-6]$/ { print "FAIL: " $1 ": result code " $5; bad = 1 }
  $2 == "none" && !($4 == "res" && $5 == 0) { print "FAIL: " $1 ": the undamaged copy did not load: " $0; bad = 1 }
  ($2 == "truncated" || $2 == "kind") && !($4 == "res" && $5 == 2) { print "FAIL: " $1 ": not refused as damaged: " $0; bad = 1 }
  { seen[$2 " " ($4 == "res" ? "res " $5 : "trap")]++ }
  END {
    if (NR != count) { print "FAIL: " NR " results for " count " files"; bad = 1 }
    for (k in seen) printf "%-24s %d\n", k, seen[k] | "sort"
    exit bad
  }' "$tmp/results" || fail "a damaged load did not end in a result code"

# A trap comes from a body that ran what its file said, never from the
# loader: the innermost module in each trap report is a damaged one, or
# Kernel.RegisterMod, which calls the body, when damaged code lost the
# body's own frame.
traps=$(grep -c ' trap$' "$tmp/results")
[ "$(cat "$tmp/msgs" 2>/dev/null | grep -c '^=== message box$')" = "$traps" ] || fail "not one trap report per trapped load"
cat "$tmp/msgs" 2>/dev/null | awk '/^=== message box$/ { want = 1 }
  want && /^\| - [A-Za-z]/ { want = 0; if ($3 !~ /^(D[a-z]+\.|Kernel\.RegisterMod$)/) { print "FAIL: a trap in " $3; bad = 1 } }
  END { exit bad }' || fail "a trap outside the bodies of the damaged modules"
echo "$count loads, $traps traps in bodies"
