#!/bin/bash
# A program's output pipe ends when the program does, also when another
# program with a window runs on: the session keeps the prefix's desktop
# process, so no program of a test starts it with that program's output.
# Runs alone, with no other program's window on the desktop before it.
#   output_pipes.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2
tmp=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 4>&-
  signal_own TERM "${pids[@]}"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "" PIPE

# listed FILE NOTE: waits until the shell writing FILE has listed its modules.
listed() {
  for _ in $(seq 600); do
    grep -q '^StdLoader' "$1" 2>/dev/null && return 0
    signal_own 0 "$2" || return 1
    sleep 0.1
  done
  return 1
}

# Without the session's own desktop process, the one that ended with the
# last window of the tests before this one is gone by now.
sleep 3
mkfifo "$tmp/first.in" "$tmp/second.in"
# The first shell's output is read through a pipe, as ctest and $(...) read it.
{
  "$wine_run" "$image" <"$tmp/first.in" 2>&1 | cat >"$tmp/first.out"
  echo ended >"$tmp/first.done"
} &
pids+=("$(own $!)")
exec 3>"$tmp/first.in"
echo modules >&3
listed "$tmp/first.out" "${pids[0]}" || fail "the first shell did not start"
"$wine_run" "$image" <"$tmp/second.in" >"$tmp/second.out" 2>&1 &
second=$(own $!)
pids+=("$second")
exec 4>"$tmp/second.in"
echo modules >&4
listed "$tmp/second.out" "$second" || fail "the second shell did not start"

echo "quit 0" >&3
exec 3>&-
# The second shell reads on until told: the first one's pipe must end before.
for _ in $(seq 1200); do
  [ -e "$tmp/first.done" ] && break
  sleep 0.1
done
signal_own 0 "$second" || fail "the second shell ended before its input did"
[ -e "$tmp/first.done" ] || fail "the first shell's output pipe stayed open while another program ran"
echo "quit 0" >&4
exec 4>&-
wait "${second%%:*}"
expect_exit 0 $? "the second shell"
echo "output pipes: the first shell's pipe ended while the second ran"
