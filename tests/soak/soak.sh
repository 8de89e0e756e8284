#!/bin/bash
# make soak: runs each case below for its share of the time, inside the
# build tree's Wine session, and prints one table of what each tried and
# what it saw. Exits with 1 when a row says FAIL.
#   tests/soak/soak.sh BUILD_DIR SECONDS
#
# The cases run in this order, each as CASE BUILD_DIR SHARE, where SHARE is
# SECONDS divided by the number of cases (at least 1). A case prints its
# rows in the form tests/soak/lib.sh describes:
#   soak-row|NAME|WHAT IT TRIED|WHAT IT SAW|ok, FAIL or skipped
# and everything else to its log, NAME.log in SOAK_LOGS (BUILD_DIR/soak
# unless set). A case that
# ends with another code than 0 and printed no FAIL row, or that runs far
# past its share (ten minutes), gets a FAIL row of the driver's. To add a
# case, add its command (a path relative to the repository) to the list.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2

cases=(
  tests/soak/lock_stress.sh
  tests/soak/collector_stress.sh
  tests/soak/fuzz.sh
  tests/soak/traps.sh
  tests/soak/shell.sh
  tests/soak/files.sh
  tests/soak/mutants.sh
)

share=$((seconds / ${#cases[@]}))
[ "$share" -ge 1 ] || share=1
logs=${SOAK_LOGS:-$build/soak}
mkdir -p "$logs"
rows=()
failed=0
started=$(date -u '+%Y-%m-%d %H:%M:%S')
for c in "${cases[@]}"; do
  name=$(basename "$c" .sh)
  echo "soak: $name for $share s (log: $logs/$name.log)" >&2
  out=$(timeout -k 10 $((share + 600)) "$root/$c" "$build" "$share" 2>&1)
  code=$?
  grep -v '^soak-row|' <<<"$out" >"$logs/$name.log"
  mapfile -t own < <(grep '^soak-row|' <<<"$out")
  if [ "$code" != 0 ] && ! printf '%s\n' "${own[@]}" | grep -q '|FAIL$'; then
    what="ended with code $code"
    [ "$code" = 124 ] || [ "$code" = 137 ] && what="did not end within $((share + 600)) s"
    own+=("soak-row|$name|$share s|$what|FAIL")
  fi
  for r in "${own[@]}"; do
    [[ $r == *'|FAIL' ]] && failed=1
    rows+=("$r")
  done
done

echo
echo "make soak, $started UTC, $seconds s, on $(nproc) processors, $(uname -sr)"
echo
echo "| Case | Tried | Saw | Verdict |"
echo "|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS='|' read -r _ name tried saw verdict <<<"$r"
  echo "| $name | $tried | $saw | $verdict |"
done
exit $failed
