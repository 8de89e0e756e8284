#!/bin/bash
# The time the shell's trap report takes with line information against
# without it: the shell runs Lines.Run (which traps two frames deep) N
# times in one session, with the module linked from -g -O0 objects
# (lines and three variables to show) and from the same source without
# -g, the two sessions taking turns, ROUNDS rounds. Prints the best
# session of each, its time per trap, and the difference per report.
#   bench/loading/report_time.sh [BUILD_DIR] [N] [ROUNDS]
# bench/loading/run.sh runs it after the loading benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
n=${2:-500}
rounds=${3:-5}
if [ -z "${WINEPREFIX:-}" ]; then
  make -C "$root" BUILD="$build" build >/dev/null
  exec "$root/scripts/wine-session.sh" "$build" "$0" "$build" "$n" "$rounds"
fi
image=$build/target/boot/Veltrane.exe
modules=$build/target/tests/modules
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
input=$(for ((i = 0; i < n; ++i)); do echo Lines.Run; done; echo quit)
declare -A best
for variant in LinesO0 LinesPlain; do
  mkdir -p "$tmp/$variant/Code"
  cp "$build/target/boot/Code/Init.kmc" "$modules/$variant/Lines.kmc" "$tmp/$variant/Code/"
  best[$variant]=999999999
done
for ((r = 0; r < rounds; ++r)); do
  for variant in $([ $((r % 2)) = 0 ] && echo LinesO0 LinesPlain || echo LinesPlain LinesO0); do
    dir=$tmp/$variant
    start=$(date +%s%N)
    "$root/scripts/wine-run.sh" "$image" /USE "Z:${dir//\//\\}" <<<"$input" >"$tmp/out" 2>/dev/null || true
    us=$((($(date +%s%N) - start) / 1000))
    [ "$(grep -c '^Trap: ' "$tmp/out")" = "$n" ] || { echo "report_time: $variant did not report $n traps" >&2; exit 1; }
    [ "$us" -lt "${best[$variant]}" ] && best[$variant]=$us
  done
done
with=${best[LinesO0]} without=${best[LinesPlain]}
echo "session of $n traps, best of $rounds | with lines us | without us | with / without | more per report us"
echo "$n | $with | $without | $(awk "BEGIN{printf \"%.3f\", $with / $without}") | $(awk "BEGIN{printf \"%.1f\", ($with - $without) / $n}")"
