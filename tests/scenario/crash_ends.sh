#!/bin/bash
# An image that crashes on a thread the kernel did not start, outside any
# Try (tests/image/probes/probe_traps.cpp, mode crash), is left to the
# platform and ends by itself with the low byte of the exception's code (5,
# access violation): the build's Wine prefix starts no debugger, which would
# keep the process and its output pipe alive, and the time limit of the run
# (124) is not what ends it.
#   crash_ends.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
VELTRANE_PROBE=crash VELTRANE_MESSAGES=- "$1" "$2"
code=$?
[ "$code" != 124 ] || fail "the crashed image did not end: a debugger keeps it?"
expect_exit 5 "$code" "crash"
