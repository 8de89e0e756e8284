#!/bin/bash
# Runs a Windows program of the build under Wine with the build tree's
# prefix (WINEPREFIX, set by wine-session.sh or passed in). With
# WINE_RUN_TIMEOUT set, a run that has not ended after that many seconds is
# stopped, with everything it started, and ends with exit code 124.
#   scripts/wine-run.sh PROGRAM [ARGS...]
set -u
: "${WINEPREFIX:?wine-run: WINEPREFIX is not set (run under scripts/wine-session.sh)}"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
if [ -n "${WINE_RUN_TIMEOUT:-}" ]; then exec timeout -k 5 "$WINE_RUN_TIMEOUT" wine "$@"; fi
exec wine "$@"
