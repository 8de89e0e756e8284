#!/bin/bash
# Starts the boot image as a user would, says what ran and what its exit
# code means. On the user's own display (DISPLAY names one that answers)
# its message boxes appear there and wait for an answer; without one it
# runs unattended on a virtual display, its message boxes are written to
# the terminal. When its input is not a terminal, a run that has not ended
# after RUN_TIMEOUT seconds (default 120, 0 for none) is stopped. Its own
# exit code is 0 for the normal end (0, or 1 without a message box) and the
# image's otherwise. With USE set (make run USE=dir) the image gets
# "/USE dir" and looks for code files below dir first. On a terminal the
# lines are read by scripts/line-editor.py, with line editing and history.
#   scripts/run-image.sh BUILD_DIR
set -uo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$1" && pwd)
target=$build_dir/target
image=$target/boot/Veltrane.exe
timeout_s=${RUN_TIMEOUT:-120}

# Whether DISPLAY names an X server that answers: a local socket, or a TCP
# port (as with forwarding over ssh).
display_answers() {
  local d=${DISPLAY:-}
  [ -n "$d" ] || return 1
  local host=${d%%:*} rest=${d#*:}
  local n=${rest%%.*}
  [[ $n =~ ^[0-9]+$ ]] || return 1
  if [ -z "$host" ] || [ "$host" = unix ]; then
    [ -S "/tmp/.X11-unix/X$n" ]
  else
    timeout 2 bash -c ": </dev/tcp/$host/$((6000 + n))" 2>/dev/null
  fi
}

args=()
echo "make run: $image"
echo "  under Wine (prefix $build_dir/wineprefix)."
if [ -n "${USE:-}" ]; then
  [ -d "$USE" ] || { echo "make run: USE=$USE is no folder" >&2; exit 2; }
  use=$(cd "$USE" && pwd)
  args=(/USE "Z:${use//\//\\}")
  echo "  /USE $use: code files are looked for below it first, then beside the executable"
  echo "  (a module HelloWorld as Hello/Code/World.kmc, Init as Code/Init.kmc)."
else
  echo "  It loads Init from $target/boot/Code/Init.kmc, beside the executable;"
  echo "  make run USE=dir looks below dir first."
fi

work=$(mktemp -d)
transcript=$work/transcript
# On a terminal, what is typed before the shell asks is shown by the line
# editor after the prompt, not echoed by the terminal as well.
restore_tty=:
if [ -t 0 ]; then
  restore_tty="stty $(stty -g)"
  stty -echo
fi
trap '$restore_tty; rm -rf "$work"' EXIT
if [ -n "${VELTRANE_MESSAGES:-}" ]; then
  echo "  VELTRANE_MESSAGES is set: message boxes go to $VELTRANE_MESSAGES, answers from VELTRANE_ANSWERS."
  session=("$scripts/wine-session.sh" "$build_dir")
  display_answers && session=("$scripts/wine-session.sh" --user-display "$build_dir")
  unattended=other
elif display_answers; then
  echo "  On your display $DISPLAY: the splash window and any message box appear there;"
  echo "  a message box waits until you close it."
  session=("$scripts/wine-session.sh" --user-display "$build_dir")
  unattended=no
else
  if [ -n "${DISPLAY:-}" ]; then echo "  The display $DISPLAY does not answer."; fi
  echo "  No display: unattended, on a virtual display. Message boxes are written"
  echo "  here, each as a record \"=== message box\", and answered with Cancel or OK."
  export VELTRANE_MESSAGES=-
  session=("$scripts/wine-session.sh" "$build_dir")
  unattended=yes
fi
# Someone at a terminal types the shell's commands: no time limit then.
limit=()
if [ "$unattended" = yes ] && [ "$timeout_s" != 0 ] && [ ! -t 0 ]; then
  echo "  A run that has not ended after $timeout_s s is stopped (RUN_TIMEOUT)."
  limit=(timeout -k 5 "$timeout_s")
fi

# Ctrl-C reaches the whole run; it ends and says so.
interrupted=false
trap 'interrupted=true' INT
run=("${session[@]}" "$scripts/wine-run.sh" "$image" "${args[@]}")
if [ -t 0 ] && [ -t 1 ] && python3 -c 'import readline' 2>/dev/null; then
  # Whole lines through a pipe: Wine's console on a terminal neither echoes
  # them nor passes a line on before it sees a carriage return.
  echo "  Type help for the commands; Ctrl-D ends the input, Ctrl-C the run."
  echo "--- output of Veltrane.exe"
  python3 "$scripts/line-editor.py" "$transcript" "$work/interrupted" "$build_dir/shell-history" "${run[@]}"
  code=$?
  [ -e "$work/interrupted" ] && interrupted=true
else
  echo "--- output of Veltrane.exe"
  # Output and message records through one pipe, so that they keep their order.
  "${limit[@]}" "${run[@]}" 2>&1 | tee "$transcript"
  code=${PIPESTATUS[0]}
fi
echo "---"

limited=""
[ ${#limit[@]} -gt 0 ] && limited=$timeout_s
if "$scripts/explain-exit.sh" "$code" "$transcript" "$unattended" "$interrupted" "$limited"; then exit 0; fi
exit "$code"
