#!/bin/bash
# Runs every benchmark once, each with its own peer in the same run.
#   bench/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for run in "$here"/*/run.sh; do
  echo "== $(basename "$(dirname "$run")")"
  "$here/../scripts/with-progress.sh" "bench $(basename "$(dirname "$run")")" - "$run" "$@"
done
