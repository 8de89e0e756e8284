#!/bin/bash
# Runs the file benchmark once and prints its figures and ratios.
#   bench/files/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
make -C "$root" BUILD="$build" build >/dev/null
"$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$build/target/bench/files/FileBench.exe" | tr -d '\r'
