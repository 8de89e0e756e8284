# Helpers of the soak cases (tests/soak/soak.sh runs them).
#
# A case is a command CASE BUILD_DIR SECONDS, run inside a Wine session of
# the build tree (WINEPREFIX and DISPLAY are set). It works for about
# SECONDS, counts what it tried and what it saw, and prints one or more
# table rows on standard output, each one line:
#   soak-row|NAME|WHAT IT TRIED|WHAT IT SAW|ok, FAIL or skipped
# Everything else it prints goes to its log. It exits with 0 when all its
# rows are ok or skipped.

row() {  # NAME TRIED SAW VERDICT
  echo "soak-row|$1|$2|$3|$4"
}

# The Wine programs of the build, run with the session's prefix.
scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
wine_run=$scripts_dir/wine-run.sh

# feed SECONDS ROUND: the lines of ROUND (a function) again and again
# until SECONDS have passed, then "quit 0". A round ends with
# DemoHello.World; the next is written once the image has greeted for the
# one before (the count that keep_output writes to $greetings_file), so
# that little input waits in the pipe when the time is up. The number of
# rounds goes to the file $rounds_file.
feed() {
  local end=$((SECONDS + $1)) n=0
  while [ $SECONDS -lt $end ] || [ $n = 0 ]; do
    "$2"
    echo DemoHello.World
    n=$((n + 1))
    echo "$n" >"$rounds_file"
    local greeted=0
    while [ "$greeted" -lt $((n - 1)) ]; do
      [ $SECONDS -lt $((end + 300)) ] || break 2
      sleep 0.01
      greeted=$(cat "$greetings_file" 2>/dev/null)
      greeted=${greeted:-0}  # read while it was written
    done
  done
  echo "quit 0"
}

# keep_output FILE: copies the image's output to FILE without its carriage
# returns, line by line as it comes, and counts its greetings in
# $greetings_file.
keep_output() {
  local line n=0
  while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >&3
    if [[ $line == "Hello, world"* ]]; then
      n=$((n + 1))
      echo "$n" >"$greetings_file"
    fi
  done 3>"$1"
}

# A Windows path of a Linux one, for /USE.
win_path() { echo "Z:${1//\//\\}"; }
