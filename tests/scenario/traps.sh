#!/bin/bash
# Traps seen from a module body (tests/image/probes/probe_traps.cpp): a main
# loop that traps is started again, also when it traps inside a load, whose
# levels of moduleCS are given back; a trap or a stack overflow before the
# main loop ends the process through Quit(1), whose terminators have the
# stack they need, and a stack overflow there is not reported; the guard
# page is back afterwards, so a second overflow is caught and reported; Try
# and an interface method trap on a thread the kernel did not start as on
# one of its own, and the thread is left without a record; FatalError(7,
# ...) shows "Error 07" and ends the process with exit code 1.
#   traps.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
wine_run=$1
image=$2
probe() { run_probe "$wine_run" "$image" "$1"; }
term="terminator used 16 KiB of stack"

probe restart
expect_exit 0 "$code" "restart"
[ "$out" = $'loop 1\nloop 2\n'"$term" ] || fail "restart: the main loop did not run again"
[ "$(boxes)" = 1 ] || fail "restart: expected one report"
grep -qx '| trap #020' <<<"$msgs" || fail "restart: no \"trap #020\""
grep -q '^| - ProbeTraps\.Loop  (pc=' <<<"$msgs" || fail "restart: the report does not name ProbeTraps.Loop"

# The body of Trapper traps inside its load from the main loop: the loop
# runs again, and the levels of moduleCS that the load took are given back.
probe load
expect_exit 0 "$code" "load"
[ "$out" = $'loop 1\nloop 2: moduleCS free\nlevels 0\n'"$term" ] || fail "load: the main loop's load kept moduleCS"
[ "$(boxes)" = 1 ] && grep -qx '| trap #033' <<<"$msgs" || fail "load: expected one report \"trap #033\""

probe before-start
expect_exit 1 "$code" "before-start"
[ "$(boxes)" = 1 ] && grep -qx '| trap #020' <<<"$msgs" || fail "before-start: expected one report \"trap #020\""
[ "$out" = "$term" ] || fail "before-start: the terminator did not run as it should"

probe overflow
expect_exit 1 "$code" "overflow"
[ "$(boxes)" = 0 ] || fail "overflow: a stack overflow before the main loop is not reported"
[ "$out" = "$term" ] || fail "overflow: the terminator did not get its stack"

probe overflow-twice
expect_exit 1 "$code" "overflow-twice"
[ "$(first_lines)" = "| stack overflow" ] || fail "overflow-twice: expected one report \"stack overflow\""
[ "$out" = "$term"$'\ncaught again' ] || fail "overflow-twice: the second overflow was not caught"

probe platform-thread
expect_exit 0 "$code" "platform-thread"
expected="platform thread without a record
Try returned, without a record
method returned 8000FFFF, without a record
$term"
[ "$out" = "$expected" ] || fail "platform-thread: output differs from: $expected"
[ "$(first_lines)" = $'| trap #021\n| trap #022' ] || fail "platform-thread: expected the reports \"trap #021\" and \"trap #022\""
grep -q '^| - ProbeTraps\.Halt21  (pc=' <<<"$msgs" || fail "platform-thread: the report does not name ProbeTraps.Halt21"

probe fatal
expect_exit 1 "$code" "fatal"
grep -qx 'caption: Error 07' <<<"$msgs" || fail "fatal: no caption \"Error 07\""
grep -qx '| probe failed' <<<"$msgs" || fail "fatal: no text"
[ -z "$out" ] || fail "fatal: the body went on"
