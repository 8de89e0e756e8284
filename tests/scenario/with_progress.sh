#!/bin/bash
# A long run says how far it is (scripts/with-progress.sh): a command that
# runs 15 seconds gets a line of progress after 10, and its exit code and
# output are passed on.
#   with_progress.sh WITH_PROGRESS
. "$(dirname "$0")/lib.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$1" "long run" 15 bash -c 'echo started; sleep 15; exit 3' >"$tmp/out" 2>"$tmp/err"
code=$?
expect_exit 3 "$code" "the command's code"
[ "$(cat "$tmp/out")" = started ] || fail "the command's output: $(cat "$tmp/out")"
grep -Eq '^long run: 1[0-9] s of 15 s$' "$tmp/err" || fail "no line of progress: $(cat "$tmp/err")"
echo PASS
