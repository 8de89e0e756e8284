#!/bin/bash
# The real boot image runs an Init that collects: an unreachable cycle goes
# and its weak pointer is cleared, finalizers run newest first and once (a
# resurrected record is not finalized again), FastCollect finalizes nothing
# but WouldFinalize tells, and what is still registered when the process
# ends is finalized after the body. Tasks building lists while the main
# thread collects lose nothing, and the heap stays near the live data.
#   collector.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Code"
cp "$modules/GcInit/Init.kmc" "$tmp/Code/"
timeout 240 "$wine_run" "$image" /USE "Z:${tmp//\//\\}" >"$tmp/out"
code=$?
out=$(tr -d '\r' <"$tmp/out")
echo "$out"
expect_exit 1 "$code" "Veltrane.exe"
expected='weak: target
cycle: collected
live: intact
finalize 3
finalize 2
finalize 1
collected
finalize 7
rescued 7
would finalize
finalize 8
would not finalize
tasks: every builder ran
tasks: lists intact
tasks: heap near the live data
end of main loop
finalize 9'
[ "$out" = "$expected" ] || fail "output differs from:
$expected"
