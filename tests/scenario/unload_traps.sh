#!/bin/bash
# A module whose terminator traps, and one whose global interface pointer's
# Release traps, unloaded from the shell's main loop and from a task: the
# trap is reported, the module is unloaded, and a load, a collection and a
# task that allocates all go on afterwards. A trap inside Quit itself ends
# the process with Quit's exit code after one report. A thread left owning the module
# lock would make the next load wait for ever: the time limit fails it.
#   unload_traps.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/use/Code"
cp "$(dirname "$image")/Code/Init.kmc" "$modules/Leaver/Leaver.kmc" "$modules/Unloader/Unloader.kmc" \
  "$modules/Lib/Lib.kmc" "$tmp/use/Code/"
win="Z:${tmp//\//\\}\\use"

# unloads HOW ARM: the lines that arm Leaver, unload it (HOW: the shell
# or Unloader's task), then load, collect and allocate in a task.
unloads() {
  local unload="unload Leaver"
  [ "$1" = task ] && unload=Unloader.Unload
  printf 'Leaver.%s\n%s\nload Lib\nunload Lib\ncollect\nUnloader.Alloc\nload Leaver\n' "$2" "$unload"
}
expected_after() {  # HOW: what the unload and the commands after it print
  [ "$1" = task ] && echo "Unloader: Leaver unloaded" || echo "Leaver unloaded"
  printf 'body Lib\nLib loaded\nLib unloaded\nUnloader: allocated\nLeaver loaded\n'
}

for how in shell task; do
  { unloads $how ArmTerminator; unloads $how ArmRelease; echo "quit 5"; } >"$tmp/in"
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" /USE "$win" <"$tmp/in" >"$tmp/out" 2>/dev/null
  code=$?
  [ "$code" = 124 ] && fail "$how: the image hung: $(tr -d '\r' <"$tmp/out" | tail -3)"
  expect_exit 5 "$code" "$how"
  # The reports' frames, their variables and the collection's figures vary; the rest is fixed.
  out=$(tr -d '\r' <"$tmp/out" | grep -v '^- \|^    [A-Za-z_]* = ' | grep -v '^before: \|^after: ')
  want="Leaver: terminator traps
Trap: trap #045
$(expected_after $how)
Leaver: terminator
Leaver: Release traps
Trap: trap #046
$(expected_after $how)
Leaver: terminator"
  [ "$out" = "$want" ] || fail "$how: output"$'\n'"$out"$'\n'"expected"$'\n'"$want"
  [ ! -s "$tmp/msgs" ] || fail "$how: unexpected message: $(cat "$tmp/msgs")"
  echo "$how: both unloads reported their trap and went on"
done

# The terminator, run by Quit, damages the module's descriptor: Quit traps
# after it, reports it at most once (the broken list breaks the viewer's
# walk too) and ends with the code it was given.
for case in "List 0" "Table 1"; do
  set -- $case
  printf 'Leaver.Break%s\nquit 7\n' "$1" >"$tmp/in"
  rm -f "$tmp/msgs"
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" /USE "$win" <"$tmp/in" >"$tmp/out" 2>/dev/null
  code=$?
  touch "$tmp/msgs"
  [ "$code" = 124 ] && fail "quit $1: the image did not end: $(grep -c '^=== message box$' "$tmp/msgs") reports"
  expect_exit 7 "$code" "quit $1"
  [ "$(grep -c '^=== message box$' "$tmp/msgs")" = "$2" ] || fail "quit $1: not $2 reports: $(cat "$tmp/msgs")"
  [ "$2" = 0 ] || grep -qx '| illegal memory read \[ad = FFFF00..\]' "$tmp/msgs" || fail "quit $1: the report: $(cat "$tmp/msgs")"
  echo "quit $1: $2 reports, exit code 7"
done
