#!/bin/bash
# The collector stress test (tests/image/collector_stress_test.cpp), each
# run a process of its own, again and again for the case's time: four
# threads build checksummed trees with weak pointers and finalizable
# records while collections run.
#   collector_stress.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
end=$((SECONDS + seconds))
runs=0 failed=0 first=
while [ $SECONDS -lt $end ] || [ $runs = 0 ]; do
  out=$("$wine_run" "$build/target/tests/image/KernelTests.exe" --gtest_filter=CollectorStress.* 2>&1 | tr -d '\r')
  code=$?
  runs=$((runs + 1))
  if [ "$code" != 0 ]; then
    failed=$((failed + 1))
    echo "$out"
    [ -n "$first" ] || first="exit code $code: $(grep -m1 -E 'DEADLOCK|Failure' <<<"$out")"
  fi
done
tried="$runs runs, each 4 threads x 6000 checksummed trees with weak pointers and finalizers"
if [ "$failed" = 0 ]; then
  row "collector stress" "$tried" "broken trees 0, wrong weak pointers 0, records lost or finalized twice 0" ok
else
  row "collector stress" "$tried" "$failed runs failed; first: $first" FAIL
  exit 1
fi
