#!/bin/bash
# Runs a Windows program of the build under Wine with the build tree's
# prefix (WINEPREFIX, set by wine-session.sh or passed in).
#   scripts/wine-run.sh PROGRAM [ARGS...]
set -u
: "${WINEPREFIX:?wine-run: WINEPREFIX is not set (run under scripts/wine-session.sh)}"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
