#!/bin/bash
# Runs a command inside the Wine session of a build tree: as it is when one
# is there already (make test starts one for the whole run, and WINEPREFIX
# says so), else in a session of its own (scripts/wine-session.sh), so that
# a plain "ctest --test-dir build -R NAME" runs a test that starts images.
#   scripts/in-wine-session.sh BUILD_DIR COMMAND...
set -u
build_dir=$1
shift
if [ -n "${WINEPREFIX:-}" ]; then exec "$@"; fi
exec "$(dirname "$0")/wine-session.sh" "$build_dir" "$@"
