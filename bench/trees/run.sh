#!/bin/bash
# Runs the tree workload BENCH_ROUNDS times (5) in the image (NewRec, under
# Wine) and natively against Boehm GC (gcc -m32, libgc-dev:i386), the two
# interleaved and taking turns at going first, and prints each run's figures
# and each round's time and peak heap in rows of bench/table.sh.
#   bench/trees/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${BENCH_ROUNDS:-5}
make -C "$root" BUILD="$build" build >/dev/null
out=$build/bench
mkdir -p "$out"
gcc -m32 -O2 -std=c11 -o "$out/boehm_trees" "$here/trees.c" "$here/boehm_trees.c" -lgc
results=$out/trees_results.txt
boehm() { "$out/boehm_trees"; }
. "$root/bench/counting.sh"
image=$(bench_image "$build" bench/trees/TreeBench.exe)
kernel() { "$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$image" | tr -d '\r'; }
for round in $(seq "$rounds"); do
  if ((round % 2)); then boehm >"$results"; kernel >>"$results"
  else kernel >"$results"; boehm >>"$results"; fi
  cat "$results"
  awk '
    { v[$1 " " $2] = $3 }
    END {
      printf "round | trees, time | s | %.3f | %.3f\n", v["kernel seconds"], v["boehm seconds"]
      printf "round | trees, peak heap | MB | %.2f | %.2f\n", v["kernel peak-bytes"] / 1048576, v["boehm peak-bytes"] / 1048576
    }' "$results"
done
