#!/bin/bash
# What the collector keeps and frees, through the real boot image and the
# Init of tests/modules/roots_init.c, one case of VELTRANE_CASE per run: a
# task's trap cleaner referenced only by its record survives collections
# and runs at the task's trap; a finalizer reads a weak pointer to a global
# target as that target and one to what only the finalized record reaches
# as NIL; the heap holds 420 MB of live data; a 300 MB structure dropped in
# the main loop leaves less than 5 MB above the live data; a body starts
# with the stack below it cleared.
#   collector_roots.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/use/Code"
cp "$modules/RootsInit/Init.kmc" "$tmp/use/Code/"
win="Z:${tmp//\//\\}\\use"
failed=0

# check CASE EXPECTED: runs the case, shows its output and messages, and
# compares its output and exit code.
check() {
  rm -f "$tmp/msgs"
  VELTRANE_CASE=$1 VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" /USE "$win" >"$tmp/out"
  local code=$?
  local out
  out=$(tr -d '\r' <"$tmp/out")
  echo "--- $1: exit code $code"
  echo "$out"
  cat "$tmp/msgs" 2>/dev/null
  if [ "$code" != 1 ]; then
    echo "FAIL: $1: exit code $code, expected 1" >&2
    failed=1
  elif [ "$out" != "$2" ]; then
    echo "FAIL: $1: output differs from:
$2" >&2
    failed=1
  fi
}

check cleaner $'cleaner 77\ntask ended'
# The task's trap was reported once, as the access it made, not as a trap
# in the cleanup.
if grep -q 'nested' "$tmp/msgs"; then
  echo "FAIL: cleaner: nested trap handling" >&2
  failed=1
fi
check weak $'finalizer: global target\nfinalizer: inner nil\ntarget alive'
check growth 'growth: 420 MB live'
check spike 'spike: less than 5 MB kept'
check clean 'clean: the stack below the body was clear'
[ "$failed" = 0 ] || fail "a case failed"
