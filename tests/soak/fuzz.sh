#!/bin/bash
# The fuzzers of the COFF and archive readers, the code-file reader and the
# loader's engine, with the address and undefined-behaviour sanitizers, a
# third of the case's time each (tests/fuzz/run.sh).
#   fuzz.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
each=$((seconds / 3 > 1 ? seconds / 3 : 1))
fuzz_run=$(dirname "$0")/../fuzz/run.sh
artifacts=$build/fuzz/artifacts
tried= crashes=0 hangs=0 failed=0
mkdir -p "$artifacts"
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
for f in object code_file loader; do
  out=$("$fuzz_run" "$build" "$f" "$each" 2>&1)
  code=$?
  echo "$out"
  runs=$(grep -m1 -oE '^Done [0-9]+ runs' <<<"$out" | cut -d' ' -f2)
  tried+="${tried:+, }$f ${runs:-0} runs"
  new=$(find "$artifacts" -newer "$mark" -name "$f-*" -printf '%f\n')
  crashes=$((crashes + $(grep -cE "^$f-(crash|leak|oom|deadly)" <<<"$new")))
  hangs=$((hangs + $(grep -cE "^$f-(timeout|slow-unit)" <<<"$new")))
  [ "$code" = 0 ] && [ -z "$new" ] || failed=$((failed + 1))
done
saw="crashes $crashes, hangs $hangs (inputs in $artifacts)"
if [ "$failed" = 0 ]; then
  row "fuzzers, with sanitizers" "$tried in $each s each" "crashes 0, hangs 0" ok
else
  row "fuzzers, with sanitizers" "$tried in $each s each" "$saw" FAIL
  exit 1
fi
