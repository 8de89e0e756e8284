#!/bin/bash
# Says what an exit code of Veltrane.exe means, from the transcript of its
# output and message records and how it ran: unattended (yes: its message
# boxes are in the transcript; no: on the user's display; other: written
# where VELTRANE_MESSAGES says), stopped by Ctrl-C (true/false), and the
# time limit in seconds it ran under ("" for none). Exits with 0 for the
# normal end (0, or 1 without a message box), else 1.
#   scripts/explain-exit.sh CODE TRANSCRIPT UNATTENDED INTERRUPTED LIMIT
set -uo pipefail
code=$1 transcript=$2 unattended=$3 interrupted=$4 limit=$5

boxes=0
[ "$unattended" = yes ] && boxes=$(grep -c '^=== message box' "$transcript")
caption=$(grep -m1 '^caption: ' "$transcript" | tr -d '\r' | cut -c10-)
echo "Veltrane.exe ended with exit code $code."
normal=false
if $interrupted; then
  echo "You pressed Ctrl-C: the run was stopped, with everything it started."
  exit 1
fi
case $code in
  0) echo "That is Quit(0): a module (or the shell's quit) ended the system normally."; normal=true ;;
  1)
    if [ "$boxes" -gt 0 ] && [[ $caption == Error* ]]; then
      echo "That is a fatal error, shown above with the caption \"$caption\": the process ended"
      echo "right after it (for example because module Init or one of its imports could not be loaded)."
    elif [ "$boxes" -gt 0 ]; then
      echo "That follows the trap report above: a trap before any main loop ends the process"
      echo "through Quit(1)."
    elif [ "$unattended" = yes ]; then
      echo "That is the normal end: the bodies of the linked modules ran and the last one"
      echo "returned, as the body of Init, the framework's main program, does (the default"
      echo "Init, the shell, returns at the end of its input). No message box was shown."
      normal=true
    else
      echo "That is the normal end when the body of Init, the framework's main program,"
      echo "returns (the default Init, the shell, at the end of its input); it is also the code"
      echo "after a fatal error or a trap before any main loop, whose message box you saw."
      normal=true
    fi ;;
  124|137|143)
    if [ -n "$limit" ]; then
      echo "It did not end within $limit s and was stopped: it hangs, or waits for something"
      echo "that never comes. RUN_TIMEOUT=0 runs it without a limit."
    elif [ "$code" = 124 ]; then
      echo "That is the code a module gave to Quit (the shell's quit 124)."
    else
      echo "It was stopped from outside (a signal), unless a module gave $code to Quit."
    fi ;;
  *)
    if grep -q '^wine: Unhandled' "$transcript"; then
      echo "The image crashed outside the kernel's handlers (Wine's \"Unhandled ...\" above):"
      echo "the code is the low byte of the exception's code (5: access violation)."
    else
      echo "That is the code a module gave to Quit (the shell's quit $code)."
    fi ;;
esac
$normal
