#!/bin/bash
# Builds the tree and runs every benchmark once, each with its own peer in
# the same run, unattended, each under a time limit of BENCH_LIMIT seconds
# (3600) and with a line of progress every 10 seconds; then prints the one
# table of all their rounds (bench/table.sh). The output of each benchmark
# is kept in BUILD_DIR/bench/logs/NAME.txt. Exits with 1 when a benchmark
# failed or ran out of time, after the table of the others.
#   bench/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
limit=${BENCH_LIMIT:-3600}
export VELTRANE_MESSAGES=${VELTRANE_MESSAGES:--}
make -C "$root" BUILD="$build" build >/dev/null
logs=$build/bench/logs
rm -rf "$logs"
mkdir -p "$logs"
failed=()
for run in "$here"/*/run.sh; do
  name=$(basename "$(dirname "$run")")
  echo "== $name"
  if ! "$root/scripts/with-progress.sh" "bench $name" "$limit" timeout -k 30 "$limit" "$run" "$build" \
      </dev/null 2>&1 | tee "$logs/$name.txt"; then
    failed+=("$name")
  fi
done
echo
echo "== all benchmarks, one run; a ratio is this system's figure / the peer's"
"$here/table.sh" "$logs"/*.txt
if ((${#failed[@]})); then
  echo "failed or out of time: ${failed[*]}" >&2
  exit 1
fi
