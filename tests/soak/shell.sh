#!/bin/bash
# A long shell session of the real image: round after round of loads,
# unloads, records with finalizers, a task, traps and collections, for the
# case's time. Every record made must be finalized (at its collection, at
# its module's unloading or at the end), every unload must succeed, and the
# collected heap after the last round's collection must be within 10% of
# the one after the first round's (Kernel.Allocated, which the shell's
# collect prints). Kernel.Used, the module memory, grows by the descriptor
# block of each module unloaded, which the kernel keeps for the life of the
# process (objects may still point into it): the row shows its growth per
# round.
#   shell.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
tmp=$(mktemp -d)
trap '[ -n "${SOAK_KEEP:-}" ] && cp "$tmp/text" "$SOAK_KEEP"; rm -rf "$tmp"' EXIT
rounds_file=$tmp/rounds greetings_file=$tmp/greetings
round() {
  printf '%s\n' DemoRecords.Make DemoRecords.Show DemoRecords.Drop collect "unload DemoRecords" \
    DemoTraps.Index DemoTraps.NilRead "unload DemoTraps" \
    DemoTasks.Start tasks DemoTasks.Stop "unload DemoTasks" \
    "load DemoFiles" "unload DemoFiles" modules collect
}
feed "$seconds" round | VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$build/target/boot/Veltrane.exe" 2>&1 | keep_output "$tmp/text"
code=${PIPESTATUS[1]}
tail -n 30 "$tmp/text"
n=$(cat "$rounds_file" 2>/dev/null || echo 0)
made=$(($(grep -c '^item 1 kept, item 2 held by it, item 3 held by nothing$' "$tmp/text") * 3))
finalized=$(grep -cE '^item [123] finalized$' "$tmp/text")
unloads=$(grep -cE '^Demo(Records|Traps|Tasks|Files) unloaded$' "$tmp/text")
traps=$(grep -c '^Trap: ' "$tmp/text")
boxes=$(grep -sc '^=== message box$' "$tmp/msgs")
# The collection that ends each round: its "after:" line is the second of the round.
mapfile -t after < <(grep '^after: ' "$tmp/text" | awk 'NR % 2 == 0 { print $3 + 0, $5 + 0 }')
first=${after[0]:-0 0} last=${after[-1]:-0 0}
read -r a0 u0 <<<"$first"
read -r a1 u1 <<<"$last"
within() { [ "$1" -gt 0 ] && [ $(( ($2 - $1) * 100 )) -le $(( $1 * 10 )) ] && [ $(( ($1 - $2) * 100 )) -le $(( $1 * 10 )) ]; }
tried="$n rounds: $made records made, $((n * 4)) unloads, $((n * 2)) traps, a task started and stopped, $((n * 2)) collections"
per_round=0
[ "$n" -gt 1 ] && per_round=$(( (u1 - u0) / (n - 1) ))
saw="exit code $code, lost records $((made - finalized)), unloads refused $((n * 4 - unloads)), traps reported $traps of $((n * 2)), message boxes ${boxes:-0}, heap after round 1 $a0 bytes, after round $n $a1 bytes; module memory +$per_round bytes a round (4 descriptors kept)"
if [ "$code" = 0 ] && [ "$made" = $((n * 3)) ] && [ "$finalized" = "$made" ] && [ "$unloads" = $((n * 4)) ] &&
   [ "$traps" = $((n * 2)) ] && [ "${boxes:-0}" = 0 ] && within "$a0" "$a1"; then
  row "long shell session" "$tried" "$saw" ok
else
  row "long shell session" "$tried" "$saw" FAIL
  exit 1
fi
