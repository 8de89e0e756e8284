#!/bin/bash
# Runs a command with the build tree's Wine prefix and one X display, and
# stops the Wine server (and the X server, if it started one) when the
# command ends, whatever its result. The display is a new Xvfb server, or
# with --user-display the one that DISPLAY names.
#   scripts/wine-session.sh [--user-display] BUILD_DIR COMMAND...
set -uo pipefail

user_display=false
if [ "${1:-}" = --user-display ]; then user_display=true; shift; fi
build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX=$build_dir/wineprefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}

xvfb=
stop() {
  wineserver -k >/dev/null 2>&1
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
}
trap stop EXIT
# Stopped from outside (a time limit, Ctrl-C): the EXIT trap still ends
# what runs under the prefix. The command runs in the background, as a
# shell runs its traps only once a foreground command has returned.
trap 'exit 143' TERM
trap 'exit 130' INT

if ! $user_display; then
  display=
  for n in $(seq 90 140); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
  done
  if [ -z "$display" ]; then echo "wine-session: no free X display" >&2; exit 1; fi
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do
    [ -e /tmp/.X11-unix/X$display ] && break
    sleep 0.1
  done
  export DISPLAY=:$display
fi

# The Wine server and the prefix's own processes start here, with no output
# of any command: started by the first program that runs, they would keep
# that program's output pipe open, and so the command reading it waiting,
# until the last program of the session ends. The server stays until stop.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

# A command in the background reads /dev/null unless told otherwise: give
# it the session's input, which the shell of make run reads.
"$@" <&0 &
wait $!
