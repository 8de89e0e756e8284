#!/bin/bash
# Runs the cycles benchmark once: BENCH_CYCLES (100000) load/unload cycles
# of Bm0000 in one session of the real Veltrane.exe, the first and the last
# thousand side by side.
#   bench/loading/cycles.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
make -C "$root" BUILD="$build" build >/dev/null
dir=$build/target/bench/loading/cycles
rm -rf "$dir/Code"
mkdir -p "$dir/Code"
cp "$build/target/bench/loading/templates/cycles/Init.kmc" "$build/target/bench/loading/templates/Bm0000.kmc" "$dir/Code/"
status=0
BENCH_CYCLES=${BENCH_CYCLES:-100000} WINE_RUN_TIMEOUT=1800 VELTRANE_MESSAGES=- \
  "$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$build/target/boot/Veltrane.exe" \
  /USE "Z:${dir//\//\\}" | tr -d '\r' | grep -v '^wine: ' || status=$?
# Init returning ends the image with exit code 1, its normal end.
((status <= 1))
