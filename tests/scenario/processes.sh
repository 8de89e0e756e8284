#!/bin/bash
# A script's signals reach only the processes it started
# (scripts/processes.sh): a noted process that runs gets the signal; one
# that has ended gets none and the call fails; and a number given to
# another process since (as a note with another start time stands for)
# reaches nothing, the other process runs on.
#   processes.sh
. "$(dirname "$0")/lib.sh"
sleep 60 &
running=$(own $!)
sleep 60 &
other=$(own $!)
trap 'signal_own TERM "$running" "$other"' EXIT
sleep 0 &
ended=$(own $!)
wait "${ended%%:*}"
[[ $running == *:?* ]] || fail "a running process is noted without its start time: $running"
[ "$(own "${ended%%:*}")" = "${ended%%:*}:" ] || fail "an ended process still has a start time"

reused="${other%%:*}:$(( ${other#*:} + 1 ))"
signal_own TERM "$reused" && fail "a signal went to a number noted with another start time"
signal_own TERM "$ended" && fail "a signal went to an ended process"
signal_own TERM "${other%%:*}:" && fail "a signal went to a note without a start time"
signal_own 0 "$other" || fail "the other process no longer runs"
signal_own TERM "$running" || fail "no signal to the noted process that runs"
wait "${running%%:*}"
expect_exit 143 $? "the noted process"
echo PASS
