#!/bin/bash
# An image ends with the code it was given also when the host's side of a
# process exit takes long, as on a loaded machine: a library preloaded into
# its process (slow_exit.c) makes the C library's exit a second longer, and
# the Wine server kills a process that has not ended half a second after it
# left the server. The shell's quit and FatalError's end are both checked.
#   slow_exit.sh WINE_RUN PRELOAD IMAGE TRAP_PROBE
. "$(dirname "$0")/lib.sh"
wine_run=$1 preload=$2 image=$3 trap_probe=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# slow NAME EXPECTED IMAGE [INPUT]: runs IMAGE with the slow exit and checks its code.
slow() {
  local name=$1 expected=$2 run=$3 input=${4:-}
  rm -f "$tmp/log"
  printf '%s' "$input" | LD_PRELOAD=$preload SLOW_EXIT_MS=1000 SLOW_EXIT_IMAGE=$(basename "$run") \
    SLOW_EXIT_LOG="$tmp/log" VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$run" >"$tmp/out" 2>"$tmp/err"
  local code=$?
  grep -qx loaded "$tmp/log" 2>/dev/null || fail "$name: the slow exit was not in the image's process: $(cat "$tmp/err")"
  [ "$code" = 137 ] && fail "$name: killed with SIGKILL after its exit took a second"
  expect_exit "$expected" "$code" "$name"
  echo "$name: exit code $code"
}

slow "quit 3" 3 "$image" $'quit 3\n'
VELTRANE_PROBE=fatal slow "FatalError" 1 "$trap_probe"
