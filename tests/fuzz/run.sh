#!/bin/bash
# Runs the loader's fuzz target for a bounded time over a corpus that starts
# from the code files of the build.
#   run.sh FUZZER SEED_DIR CORPUS_DIR SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 corpus=$3 seconds=$4
mkdir -p "$corpus"
cp -n "$seeds"/*.kmc "$corpus"/ 2>/dev/null || true
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
