#!/bin/bash
# A trap before the main thread's record has its thread-local slot
# (tests/image/probes/early_traps_main.cpp): with every slot taken InitTLS
# fails, with no reservation granted for the first heap cluster SetUpHeap
# does, each with trap 100. The main thread's record stands in, the trap is
# reported, and Quit(1) follows, running the terminators.
#   early_traps.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
# probe | procedure that traps
cases=("no-slot|Kernel.InitTLS" "no-cluster|Kernel.SetUpHeap")
for c in "${cases[@]}"; do
  IFS='|' read -r probe where <<<"$c"
  run_probe "$1" "$2" "$probe"
  expect_exit 1 "$code" "$probe"
  [ "$(boxes)" = 1 ] || fail "$probe: expected one report"
  grep -qx '| trap #100' <<<"$msgs" || fail "$probe: no report \"trap #100\""
  grep -q "^| - ${where//./\\.}  (pc=" <<<"$msgs" || fail "$probe: the report does not name $where"
  [ "$out" = "term ProbeA" ] || fail "$probe: Quit(1) did not run the terminators"
done
