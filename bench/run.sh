#!/bin/bash
# Builds the tree and runs every benchmark image under Wine, one Wine
# session for all.
#   bench/run.sh [BUILD]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"
make --no-print-directory build BUILD="$build" >/dev/null
scripts/wine-session.sh "$build" bash -c '
  for exe in "$0"/target/bench/*.exe; do
    echo "== $(basename "$exe")"
    scripts/wine-run.sh "$exe" | tr -d "\r"
  done' "$build"
