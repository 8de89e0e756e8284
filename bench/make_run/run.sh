#!/bin/bash
# What make run costs on top of the image when nothing has changed: in
# each round, interleaved, a no-op make run (its quiet build, the session,
# the image, the explanation of the exit code) and a direct run of the
# image in a Wine session of its own, the peer, each given the input
# "quit"; and the no-op build alone. Prints min and median of BENCH_ROUNDS
# rounds (7) in milliseconds and the ratio of make run to the direct run.
#   bench/make_run/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${BENCH_ROUNDS:-7}
cd "$root"
make -s BUILD="$build" build >/dev/null
scripts/build-for-run.sh "$build" 6 >/dev/null

now() { date +%s%N; }
# ms COMMAND...: the wall time of the command in milliseconds, its output dropped.
ms() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  echo $(((end - start) / 1000000))
}
make_run() { printf 'quit\n' | make -s -C "$root" BUILD="$build" run; }
direct() { printf 'quit\n' | scripts/wine-session.sh "$build" scripts/wine-run.sh "$build/target/boot/Veltrane.exe"; }
no_op_build() { scripts/build-for-run.sh "$build" 6; }

runs=() directs=() builds=()
for i in $(seq "$rounds"); do
  runs+=("$(ms make_run)")
  directs+=("$(ms direct)")
  builds+=("$(ms no_op_build)")
  echo "round $i of $rounds: make run ${runs[-1]} ms, direct ${directs[-1]} ms, no-op build ${builds[-1]} ms"
  echo "round | no-op make run (peer: the image run directly) | ms | ${runs[-1]} | ${directs[-1]}"
done

# stats VALUES...: "min MEDIAN"
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[1], v[int((NR + 1) / 2)]}'; }
read -r run_min run_med <<<"$(stats "${runs[@]}")"
read -r direct_min direct_med <<<"$(stats "${directs[@]}")"
read -r build_min build_med <<<"$(stats "${builds[@]}")"
printf '%-28s %8s %8s\n' "" "min ms" "median ms"
printf '%-28s %8d %8d\n' "no-op make run" "$run_min" "$run_med"
printf '%-28s %8d %8d\n' "direct run (peer)" "$direct_min" "$direct_med"
printf '%-28s %8d %8d\n' "no-op build alone" "$build_min" "$build_med"
awk -v a="$run_min" -v b="$direct_min" -v c="$run_med" -v d="$direct_med" \
  'BEGIN {printf "make run / direct run: %.2f (min), %.2f (median)\n", a / b, c / d}'
