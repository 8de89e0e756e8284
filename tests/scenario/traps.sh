#!/bin/bash
# Traps seen from a module body (tests/image/probes/probe_traps.cpp): a main
# loop that traps is started again, also when it traps inside a load; a
# trap or a stack overflow before the main loop ends the process with exit
# code 1; FatalError(7, ...) shows "Error 07" and ends it with exit code 1.
#   traps.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
wine_run=$1
image=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# probe MODE: runs the image, leaving out, code and msgs.
probe() {
  rm -f "$dir/msgs"
  VELTRANE_PROBE=$1 VELTRANE_MESSAGES="$dir/msgs" timeout 60 "$wine_run" "$image" >"$dir/out"
  code=$?
  out=$(tr -d '\r' <"$dir/out")
  msgs=$(cat "$dir/msgs" 2>/dev/null)
  echo "--- $1: exit code $code"
  echo "$out"
  echo "$msgs"
}

boxes() { grep -c '^=== message box$' <<<"$msgs"; }

probe restart
expect_exit 0 "$code" "restart"
[ "$out" = $'loop 1\nloop 2' ] || fail "restart: the main loop did not run again"
[ "$(boxes)" = 1 ] || fail "restart: expected one report"
grep -qx '| trap #020' <<<"$msgs" || fail "restart: no \"trap #020\""
grep -q '^| - ProbeTraps\.Loop  (pc=' <<<"$msgs" || fail "restart: the report does not name ProbeTraps.Loop"

# The body of Trapper traps inside its load from the main loop: the loop
# runs again, and the levels of moduleCS that the load took are given back.
probe load
expect_exit 0 "$code" "load"
[ "$out" = $'loop 1\nloop 2: moduleCS free\nlevels 0' ] || fail "load: the main loop's load kept moduleCS"
[ "$(boxes)" = 1 ] && grep -qx '| trap #033' <<<"$msgs" || fail "load: expected one report \"trap #033\""

probe before-start
expect_exit 1 "$code" "before-start"
[ "$(boxes)" = 1 ] && grep -qx '| trap #020' <<<"$msgs" || fail "before-start: expected one report \"trap #020\""

probe overflow
expect_exit 1 "$code" "overflow"
[ "$(boxes)" = 0 ] || fail "overflow: a stack overflow before the main loop is not reported"

probe fatal
expect_exit 1 "$code" "fatal"
grep -qx 'caption: Error 07' <<<"$msgs" || fail "fatal: no caption \"Error 07\""
grep -qx '| probe failed' <<<"$msgs" || fail "fatal: no text"
[ -z "$out" ] || fail "fatal: the body went on"
