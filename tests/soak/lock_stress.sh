#!/bin/bash
# The kernel's lock stress test (tests/image/lock_stress_test.cpp) for the
# case's time: allocators, the exclusive lock, traps under c-locks and bare.
#   lock_stress.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
out=$(VT_STRESS_SECONDS=$seconds "$wine_run" "$build/target/tests/image/KernelTests.exe" --gtest_filter=LockStress.* 2>&1 | tr -d '\r')
code=$?
echo "$out"
counts=$(grep -m1 -E '^[0-9]+ s: ' <<<"$out")
tried=${counts:-"$seconds s, no counts printed"}
failures=$(grep -c 'Failure$' <<<"$out")
if [ "$code" = 0 ] && [ -n "$counts" ]; then
  row "lock stress" "$tried" "hangs 0, failed checks 0, blocks damaged or lost 0, locks held after 0" ok
else
  row "lock stress" "$tried" "exit code $code, failed checks $failures: $(grep -m1 -E 'DEADLOCK|Failure' <<<"$out")" FAIL
  exit 1
fi
