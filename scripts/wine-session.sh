#!/bin/bash
# Runs a command with one Xvfb display and the build tree's Wine prefix, and
# stops both (the X server and the Wine server) when the command ends,
# whatever its result.
#   scripts/wine-session.sh BUILD_DIR COMMAND...
set -uo pipefail

build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX=$build_dir/wineprefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}

display=
for n in $(seq 90 140); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
if [ -z "$display" ]; then echo "wine-session: no free X display" >&2; exit 1; fi
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!

stop() {
  wineserver -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap stop EXIT

for _ in $(seq 50); do
  [ -e /tmp/.X11-unix/X$display ] && break
  sleep 0.1
done
export DISPLAY=:$display

"$@"
