#!/bin/bash
# Runs the start-up benchmark once: the boot image's start to the first line
# of its last body (where Init begins), the splash wait skipped, against a
# bare program that imports the same system DLLs; with the test display
# and without any display. Then one traced start of each, with timestamps.
#   bench/startup/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
make -C "$root" BUILD="$build" build >/dev/null
"$root/scripts/wine-session.sh" "$build" "$here/measure.sh" "$root/scripts/wine-run.sh" "$build/target/bench/startup"
