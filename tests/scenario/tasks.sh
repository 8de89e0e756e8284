#!/bin/bash
# Tasks as a compiled module sees them: the real boot image runs the Init
# of tests/modules/task_init.c with the case named by VELTRANE_CASE; each
# case's output and exit code are checked, and the messages of unattended
# mode where a case makes them.
#   tasks.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/use/Code"
cp "$modules/TaskInit/Init.kmc" "$tmp/use/Code/"
win="Z:${tmp//\//\\}\\use"

# run CASE: leaves out, code, msgs.
run() {
  rm -f "$tmp/msgs"
  VELTRANE_CASE=$1 VELTRANE_MESSAGES="$tmp/msgs" timeout 120 "$wine_run" "$image" /USE "$win" >"$tmp/out"
  code=$?
  out=$(tr -d '\r' <"$tmp/out")
  msgs=$(cat "$tmp/msgs" 2>/dev/null)
  echo "--- $1: exit code $code"
  echo "$out"
}

run control
expect_exit 1 "$code" control
grep -q '^FAIL' <<<"$out" && fail "control: $(grep '^FAIL' <<<"$out")"
[ "$(grep -c '^ok ' <<<"$out")" = "$(wc -l <<<"$out")" ] || fail "control: lines other than checks"
for check in "empty name" "cured: body runs" "own trap, restored: restore calls" "two ids in one chain" \
  "suspended twice" "two resumes" "idle priority" "sleeping task suspended" "not a sign of life" \
  "node lock free after the traps" "enumerated" "main stack base from a task" \
  "asked during the restore, answered after it" "restore asked about its own task" "dumped task runs on" \
  "owner NIL" "info with 5 elements" "cThisTask in main" "cThisTask in a task" "closed id" "not cured: state" \
  "should complete, asked by another thread" "respond of a suspended task" "respond of a completed task" \
  "respond of a trapped task" "cSleep(0)" "table empty at the end"; do
  grep -qx "ok $check" <<<"$out" || fail "control: no check \"$check\""
done
# The dump of a task without an installed viewer is the default report.
grep -qx '| keyboard interrupt' <<<"$msgs" || fail "control: no default report of the dump"

run close-self
expect_exit 1 "$code" close-self
[ "$out" = "ok closed itself" ] || fail "close-self: output differs"

run kernel-wait
expect_exit 1 "$code" kernel-wait
[ "$out" = $'ok not suspended in kernel code\nok kept running' ] || fail "kernel-wait: output differs"

run shutdown
expect_exit 1 "$code" shutdown
[ "$out" = $'body returns\ntask completed on request' ] || fail "shutdown: output differs"

run empty
expect_exit 1 "$code" empty
[ "$out" = "body returns" ] || fail "empty: output differs"
[ -z "$msgs" ] || fail "empty: unexpected message"
