#!/bin/bash
# Two probe modules linked after the boot image's: their bodies run once, in
# link order; Quit(0) from the last body runs each terminator once, newest
# module first, and the Kernel's own terminator does not start Quit again.
# The trap viewer that ProbeB installs is gone when the terminators run.
#   quit_order.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
tmp=$(mktemp)
"$1" "$2" >"$tmp"
code=$?
out=$(tr -d '\r' <"$tmp")
rm -f "$tmp"
echo "$out"
expect_exit 0 "$code" "QuitOrder.exe"
expected=$'body ProbeA\nbody ProbeB\nterm ProbeB\nterm ProbeA'
[ "$out" = "$expected" ] || fail "output differs from: $expected"
