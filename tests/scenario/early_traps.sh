#!/bin/bash
# A trap before the main thread's record has its thread-local slot
# (tests/image/probes/early_traps_main.cpp takes every slot, so InitTLS
# fails with trap 100): the main thread's record stands in, the trap is
# reported, and Quit(1) follows, running the terminators.
#   early_traps.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
VELTRANE_MESSAGES="$dir/msgs" "$1" "$2" >"$dir/out"
code=$?
out=$(tr -d '\r' <"$dir/out")
msgs=$(cat "$dir/msgs" 2>/dev/null)
echo "$out"
echo "$msgs"
expect_exit 1 "$code" "EarlyTraps.exe"
[ "$(grep -c '^=== message box$' <<<"$msgs")" = 1 ] || fail "expected one report"
grep -qx '| trap #100' <<<"$msgs" || fail "no report \"trap #100\""
grep -q '^| - Kernel\.InitTLS  (pc=' <<<"$msgs" || fail "the report does not name Kernel.InitTLS"
[ "$out" = "term ProbeA" ] || fail "Quit(1) did not run the terminators"
