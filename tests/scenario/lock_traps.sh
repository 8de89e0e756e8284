#!/bin/bash
# Misuse of the locks and the loader result ends in a trap with the right
# number, raised by the trap instruction; after the trap handler every
# c-lock is free but an exclusive one, which a second take has left as it
# was, and no trap leaves the module lock that the procedure took itself.
# A loader hook that leaves ThisMod abstract, a descriptor registered
# twice, and one registered again after its unload, are refused.
# A thread the kernel did not start is refused with a trap, not a fault.
#   lock_traps.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
free="lockCount 0, modCScount 0, moduleCS levels 0, gate 0"
# probe | exit code | what the probe prints | lock state after | first line of the report
cases=(
  "other-kind|1|trap 20|$free|trap #020"
  "exclusive-twice|1|trap 20|lockCount 1, modCScount 0, moduleCS levels 1, gate 1|trap #020"
  "heap-read-twice|1|trap 20|$free|trap #020"
  "unlock-none|1|trap 20|$free|trap #020"
  "long-name|1|trap 136|$free|string too long"
  "short-result|1|trap 136|$free|string too long"
  "abstract-hook|1|trap 20|$free|trap #020"
  "register-twice|1|trap 20|$free|trap #020"
  "register-kept|1|trap 20|$free|trap #020"
  "no-record|3|trap 20 in a thread without a record||"
)
errors=$(mktemp)
output=$(mktemp)
trap 'rm -f "$errors" "$output"' EXIT
for c in "${cases[@]}"; do
  IFS='|' read -r probe code trapLine after report <<<"$c"
  VELTRANE_PROBE=$probe VELTRANE_MESSAGES=- "$1" "$2" >"$output" 2>"$errors"
  status=$?
  out=$(tr -d '\r' <"$output")
  echo "$probe: $(tr '\n' ';' <<<"$out")"
  expect_exit "$code" "$status" "$probe"
  expected=$trapLine
  [ -n "$after" ] && expected+=$'\n'$after
  [ "$out" = "$expected" ] || fail "$probe: output differs from: $expected"
  if [ -n "$after" ]; then
    grep -q '^caption: Veltrane$' "$errors" && grep -qx "| $report" "$errors" ||
      fail "$probe: no report \"$report\" in unattended mode: $(cat "$errors")"
  fi
done
