#!/bin/bash
# The trap soak: the real image's shell, given round after round of every
# trap kind of DemoTraps in the main loop (a shell command each) and in
# tasks (Soak.Tasks, tests/soak/soak.c: one trapping task for each kind),
# each round followed by a command that works (DemoHello.World), for the case's time. Every
# trap must be reported (the stack overflow in a message record), every
# task end trapped and be closed, and the shell run on to quit 0.
#   traps.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rounds_file=$tmp/rounds greetings_file=$tmp/greetings
kinds=(Assert Index NilRead NilWrite NilCall DivZero Overflow Illegal Stack Real)
round() {
  for k in "${kinds[@]}"; do echo "DemoTraps.$k"; done
  echo Soak.Tasks
}
feed "$seconds" round | VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$build/target/boot/Veltrane.exe" \
  /USE "$(win_path "$build/target/tests/modules/Soak")" 2>&1 | keep_output "$tmp/text"
code=${PIPESTATUS[1]}
tail -n 40 "$tmp/text"
n=$(cat "$rounds_file" 2>/dev/null || echo 0)
reports=$(grep -c '^Trap: ' "$tmp/text")
boxes=$(grep -c '^=== message box$' "$tmp/msgs" 2>/dev/null)
overflows=$(grep -c '^| stack overflow$' "$tmp/msgs" 2>/dev/null)
trapped=0 wrong=0
while read -r _ t _ w _; do
  trapped=$((trapped + ${t%,})) wrong=$((wrong + w))
done < <(grep '^tasks: ' "$tmp/text")
hellos=$(grep -c '^Hello, world' "$tmp/text")
kinds_n=${#kinds[@]}
# In each round 9 kinds are reported on the console twice (main loop and
# task) and the stack overflow twice in a message record.
expected_reports=$((n * (kinds_n - 1) * 2))
tried="$n rounds: ${kinds_n} trap kinds in the main loop and ${kinds_n} in tasks, $((n * kinds_n * 2)) traps"
saw="exit code $code, reports $reports of $expected_reports, stack overflows $overflows of $((n * 2)), tasks trapped $trapped of $((n * kinds_n)), wrong $wrong, working commands after $hellos of $n"
if [ "$code" = 0 ] && [ "$reports" = "$expected_reports" ] && [ "$overflows" = $((n * 2)) ] && [ "$boxes" = $((n * 2)) ] &&
   [ "$trapped" = $((n * kinds_n)) ] && [ "$wrong" = 0 ] && [ "$hellos" = "$n" ]; then
  row "trap soak" "$tried" "$saw" ok
else
  row "trap soak" "$tried" "$saw" FAIL
  exit 1
fi
