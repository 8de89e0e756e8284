#!/bin/bash
# Runs the tree workload once in the image (NewRec, under Wine) and once
# natively against Boehm GC (gcc -m32, libgc-dev:i386), and prints both
# and the ratios kernel / Boehm of time and peak heap.
#   bench/trees/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
make -C "$root" BUILD="$build" build >/dev/null
out=$build/bench
mkdir -p "$out"
gcc -m32 -O2 -std=c11 -o "$out/boehm_trees" "$here/trees.c" "$here/boehm_trees.c" -lgc
results=$out/trees_results.txt
"$out/boehm_trees" >"$results"
"$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$build/target/bench/trees/TreeBench.exe" | tr -d '\r' >>"$results"
cat "$results"
awk '
  { v[$1 " " $2] = $3 }
  END {
    printf "\ntime kernel / Boehm        %.2f\n", v["kernel seconds"] / v["boehm seconds"]
    printf "peak heap kernel / Boehm   %.2f\n", v["kernel peak-bytes"] / v["boehm peak-bytes"]
  }' "$results"
