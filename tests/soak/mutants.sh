#!/bin/bash
# The loader's mutation campaign for the case's time (tests/mutants/):
# mutants of the shell and the samples, each run through the shell.
#   mutants.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
out=$("$(dirname "$0")/../mutants/campaign.sh" "$wine_run" "$build/target/boot" "$build/target/Code/Sample.kmc" \
  "$build/bin/mutants" "${SOAK_SEED:-$RANDOM}" --seconds "$seconds" 4 2>&1)
code=$?
echo "$out"
tried=$(grep -m1 ' mutants of ' <<<"$out")
saw=$(grep -E '^(loader|code) ' <<<"$out" | tr -s ' ' | tr '\n' ';' | sed 's/;$//')
explained=$(grep -c '^code mutant ' <<<"$out")
if [ "$code" = 0 ]; then row "code-file mutants" "${tried:-$seconds s}" "$saw; code-only crashes and hangs, each listed in the log: $explained" ok
else row "code-file mutants" "${tried:-$seconds s}" "exit code $code: $(grep -m1 'FAIL' <<<"$out")" FAIL; exit 1; fi
