#!/bin/bash
# Task control against tasks that allocate, as a compiled module sees it:
# the real boot image runs the Init of tests/modules/task_control.c with
# the case named by VELTRANE_CASE. A case that deadlocks is ended by the
# time limit of its run and fails.
#   task_control.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/use/Code"
cp "$modules/TaskControl/Init.kmc" "$tmp/use/Code/"
win="Z:${tmp//\//\\}\\use"

# run CASE: leaves out and code.
run() {
  VELTRANE_CASE=$1 VELTRANE_MESSAGES="$tmp/msgs" WINE_RUN_TIMEOUT=100 "$wine_run" "$image" /USE "$win" >"$tmp/out"
  code=$?
  out=$(tr -d '\r' <"$tmp/out")
  echo "--- $1: exit code $code"
  echo "$out"
}

# case EXIT LINE...: the case ends with EXIT and prints exactly these lines.
check() {
  local name=$1 exit=$2
  shift 2
  run "$name"
  expect_exit "$exit" "$code" "$name"
  [ "$out" = "$(printf '%s\n' "$@")" ] || fail "$name: output differs"
}

check suspend 1 "ok suspended in every round" "ok a stack in every round" "ok dumped in every round" \
  "ok suspended while it clears its arrays, in every round" done
check poll 1 "ok poller suspended in every round" "ok poller ran and completed" done
check abort 1 "ok aborted 100 times, each followed by a collection" "ok aborted with a c-lock held, then collected" done
check close 1 "ok closed while allocating, 20 times" done
check quit 7 quit "finalizer allocated 64 MB"
