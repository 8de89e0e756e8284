#!/bin/bash
# Runs a long command and says how far it is: a line "LABEL: N s of TOTAL s"
# (or "LABEL: N s" without a total) on standard error every 10 seconds
# until the command ends. Exits with the command's code; stopped, it stops
# the command too.
#   scripts/with-progress.sh LABEL TOTAL_SECONDS|- COMMAND...
set -u
. "$(dirname "$0")/processes.sh"
label=$1 total=$2
shift 2
"$@" <&0 &
child=$!
note=$(own $child)
trap 'signal_own TERM "$note"; wait "$child"; exit 130' INT
trap 'signal_own TERM "$note"; wait "$child"; exit 143' TERM
start=$SECONDS
(
  while sleep 10; do
    if [ "$total" = - ]; then echo "$label: $((SECONDS - start)) s" >&2
    else echo "$label: $((SECONDS - start)) s of $total s" >&2; fi
  done
) &
ticker=$(own $!)
wait "$child"
code=$?
signal_own TERM "$ticker"
wait "${ticker%%:*}" 2>/dev/null
exit $code
