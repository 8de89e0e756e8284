#!/bin/bash
# Runs a command with the build tree's Wine prefix and an X display: a new
# Xvfb server of the session's own, or with --user-display the one that
# DISPLAY names. The sessions of one build tree share the prefix's Wine
# server: the first session starts it and the last one to end stops it,
# whatever its command's result, so that a session that ends (make run)
# never stops the programs of another (make test). Each session stops its
# own X server when it ends; its windows show on no other session's display.
#   scripts/wine-session.sh [--user-display] BUILD_DIR COMMAND...
#
# Two lock files beside the prefix keep the count: every live session holds
# wineprefix.sessions shared, and starting or stopping the Wine server
# happens only under wineprefix.start, so no session starts while the last
# one stops. A session killed outright lets go of its locks with its
# process; the next last session stops what it left.
set -uo pipefail
. "$(dirname "$0")/processes.sh"

user_display=false
if [ "${1:-}" = --user-display ]; then user_display=true; shift; fi
build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX=$build_dir/wineprefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
xvfb=

exec {start_lock}>"$build_dir/wineprefix.start"
exec {users_lock}>"$build_dir/wineprefix.sessions"

# A display of the session's own, the first free number from 90.
own_display() {
  local n=
  for d in $(seq 90 140); do
    if [ ! -e /tmp/.X11-unix/X$d ] && [ ! -e /tmp/.X$d-lock ]; then n=$d; break; fi
  done
  [ -n "$n" ] || return 1
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 {start_lock}>&- {users_lock}>&- &
  xvfb=$(own $!)
  for _ in $(seq 50); do
    [ -e /tmp/.X11-unix/X$n ] && break
    sleep 0.1
  done
  display=:$n
}

# Run when the session ends: the last session stops the Wine server, with
# every program of the prefix; each stops its own display.
stop() {
  [ -n "${keeper_fd:-}" ] && exec {keeper_fd}>&-
  flock "$start_lock"
  flock -u "$users_lock"
  if flock -n -x "$users_lock"; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  flock -u "$start_lock"
  if [ -n "$xvfb" ]; then
    signal_own TERM "$xvfb"
    wait "${xvfb%%:*}" 2>/dev/null
  fi
}

flock "$start_lock"
flock -s "$users_lock"
trap stop EXIT
# Stopped from outside (a time limit, Ctrl-C): the EXIT trap still runs.
# The command runs in the background, as a shell runs its traps only once a
# foreground command has returned.
trap 'exit 143' TERM
trap 'exit 130' INT

if ! $user_display; then
  if ! own_display; then
    flock -u "$start_lock"
    echo "wine-session: no free X display" >&2
    exit 1
  fi
  export DISPLAY=$display
fi

# The Wine server and the prefix's own processes start here, with no output
# of any command: started by the first program that runs, they would keep
# that program's output pipe open, and so the command reading it waiting,
# until the last program of the sessions ends. The server stays until the
# last session stops it.
wineserver -p </dev/null >/dev/null 2>&1 {start_lock}>&- {users_lock}>&-
wine cmd /c exit </dev/null >/dev/null 2>&1 {start_lock}>&- {users_lock}>&-
# The desktop process ends a second after the last program with a window,
# and the next program to open one starts it again, holding that program's
# output pipe open until no program has a window any more: a test's reader
# (ctest, $(...)) waited minutes for a program long ended. A program of the
# session on the desktop keeps it until the session ends: it reads a pipe
# that only this shell writes, and ends when this shell lets go of it.
keeper=$(mktemp -u "$build_dir/wineprefix.keeper.XXXXXX")
mkfifo "$keeper"
wine cmd <"$keeper" >/dev/null 2>&1 {start_lock}>&- {users_lock}>&- &
exec {keeper_fd}>"$keeper"
rm -f "$keeper"
flock -u "$start_lock"

# A command in the background reads /dev/null unless told otherwise: give
# it the session's input, which the shell of make run reads. Only this
# shell holds the locks: a program that outlives it holds nothing.
"$@" <&0 {start_lock}>&- {users_lock}>&- {keeper_fd}>&- &
wait $!
