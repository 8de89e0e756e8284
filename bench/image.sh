#!/bin/bash
# Builds the tree and runs one benchmark image once under a Wine session,
# printing what it prints. Unattended: a message box goes to standard error
# and never waits.
#   bench/image.sh IMAGE [BUILD_DIR]    (IMAGE below build/target/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
image=$1
build=$(cd "${2:-$root/build}" && pwd)
export VELTRANE_MESSAGES=${VELTRANE_MESSAGES:--}
make -C "$root" BUILD="$build" build >/dev/null
"$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$build/target/bench/$image" | tr -d '\r'
