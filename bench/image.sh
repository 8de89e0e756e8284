#!/bin/bash
# Builds the tree and runs one benchmark image once under a Wine session,
# printing what it prints. Unattended: a message box goes to standard error
# and never waits.
# With BENCH_COUNTERS=1 the image's counting twin runs (bench/counting.sh).
#   bench/image.sh IMAGE [BUILD_DIR]    (IMAGE below build/target/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
export VELTRANE_MESSAGES=${VELTRANE_MESSAGES:--}
make -C "$root" BUILD="$build" build >/dev/null
. "$root/bench/counting.sh"
image=$(bench_image "$build" "bench/$1")
"$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$image" | tr -d '\r'
