# Helpers of the scenario tests.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/processes.sh"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_exit() {  # expected actual what
  [ "$1" = "$2" ] || fail "$3: exit code $2, expected $1"
}

# run_probe WINE_RUN IMAGE MODE: runs the image with VELTRANE_PROBE=MODE in
# unattended mode and leaves its exit code, output and message records in
# code, out and msgs, and shows them.
run_probe() {
  local dir
  dir=$(mktemp -d)
  VELTRANE_PROBE=$3 VELTRANE_MESSAGES="$dir/msgs" "$1" "$2" >"$dir/out"
  code=$?
  out=$(tr -d '\r' <"$dir/out")
  msgs=$(cat "$dir/msgs" 2>/dev/null)
  rm -rf "$dir"
  echo "--- $3: exit code $code"
  echo "$out"
  echo "$msgs"
}

# Of the records in msgs: how many boxes, and the first line of each.
boxes() { grep -c '^=== message box$' <<<"$msgs"; }
first_lines() { grep -A4 '^=== message box$' <<<"$msgs" | grep '^| ' | grep -v '^| - '; }
