#!/bin/bash
# Sessions of one build tree never stop each other's programs: while the
# shell of the real image runs in this test's session, another session
# (as make run starts one) runs the image to its end and ends; the first
# shell still answers and ends with the code it is told.
#   sessions.sh WINE_RUN IMAGE WINE_SESSION BUILD_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 wine_session=$3 build=$4
tmp=$(mktemp -d)
shell=
trap 'signal_own TERM "$shell"; rm -rf "$tmp"' EXIT

# listed N: waits until the shell's output holds N module lists.
listed() {
  for _ in $(seq 300); do
    [ "$(tr -d '\r' <"$tmp/out" | grep -Ec '^Init +[0-9]+ ')" -ge "$1" ] && return 0
    signal_own 0 "$shell" || return 1
    sleep 0.1
  done
  return 1
}

# A shell that ended early must not end this script before it says so.
trap "" PIPE
mkfifo "$tmp/in"
"$wine_run" "$image" <"$tmp/in" >"$tmp/out" 2>&1 &
shell=$(own $!)
exec 3>"$tmp/in"
echo modules >&3
listed 1 || fail "the shell did not list its modules"

# Without a display of its own, as make run starts on a terminal without one.
other=$(echo modules | env -u DISPLAY "$wine_session" "$build" "$wine_run" "$image" 2>&1)
expect_exit 1 $? "the other session's image"
grep -q '^StdLoader' <<<"$(tr -d '\r' <<<"$other")" || fail "the other session's image did not run its shell: $other"

echo modules >&3
listed 2 || fail "the shell of the first session ended with the other session"
echo "quit 3" >&3
wait "${shell%%:*}"
code=$?
shell=
expect_exit 3 "$code" "the shell of the first session"
