#!/bin/bash
# The file system after start-up, seen by a probe module
# (tests/image/probes/files_probe.cpp): the start-up directory and appName
# of an executable named my.app.exe, "/USE" with a quoted path (also one
# ending in two backslashes), with an
# environment variable and after an invalid one, a file found through the
# shadow directory, the question about a missing directory answered Cancel
# and then OK, and the report of a trap when a buffer cannot be written.
#   files_startup.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
wine_run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
win() { echo "Z:$1" | tr / '\\'; }

mkdir -p "$dir/bin/Code" "$dir/My Work/Code" "$dir/other/Code"
cp "$2" "$dir/bin/my.app.exe"
# The probe's body runs after Init's, which every root the runs name must hold.
for root in "$dir/bin" "$dir/My Work" "$dir/other"; do cp "$(dirname "$2")/Code/Init.kmc" "$root/Code/"; done
echo shadow >"$dir/bin/Code/shadow.txt"
bin=$(win "$dir/bin")
work=$(win "$dir/My Work")

# probe MODE ARGS...: runs my.app.exe, leaving code, out and msgs.
probe() {
  local mode=$1
  shift
  rm -f "$dir/msgs"
  VELTRANE_PROBE=$mode VELTRANE_MESSAGES="$dir/msgs" "$wine_run" "$dir/bin/my.app.exe" "$@" >"$dir/out"
  code=$?
  out=$(tr -d '\r' <"$dir/out")
  msgs=$(cat "$dir/msgs" 2>/dev/null)
  echo "--- $mode $*: exit code $code"
  echo "$out"
  echo "$msgs"
}
has() { grep -qxF -- "$1" <<<"$out" || fail "$2: no line \"$1\""; }

probe startup
expect_exit 1 "$code" "startup"
has "startup=$bin rootLen=0" "plain start"
has "appName=my.app" "plain start"
has "maxLen=255" "plain start: the volume was asked for its longest name"
has "code=$bin\\Code rootLen=0" "plain start"
has "shadow=$bin\\Code\\shadow.txt" "plain start"

probe startup -use "$work"
has "startup=$work rootLen=${#work}" "-use with a quoted path"
has "code=$work\\Code rootLen=${#work}" "-use with a quoted path"
has "shadow=$bin\\Code\\shadow.txt" "-use: the shadow directory"

# Wine quotes an argument ending in a backslash as a launcher does, with
# that backslash doubled: the command line holds "...\My Work\\".
probe startup -use "$work\\"
has "startup=$work rootLen=${#work}" "-use with a quoted path ending in two backslashes"
has "code=$work\\Code rootLen=${#work}" "-use with two backslashes"
has "shadow=$bin\\Code\\shadow.txt" "-use with two backslashes: the shadow directory"

probe startup /USE 'Z:\no\such\directory' /use "$(win "$dir/other")\\"
has "startup=$(win "$dir/other") rootLen=$(( ${#dir} + 8 ))" "an invalid /USE, then a valid one"

VT_FILES_ROOT=$work probe startup /USE '%VT_FILES_ROOT%'
has "startup=$work rootLen=${#work}" "/USE with an environment variable"

mkdir -p "$dir/ask"
VELTRANE_ANSWERS=Cancel,OK VELTRANE_PROBE_DIR=$(win "$dir/ask") probe ask
has "new res=8 none" "Cancel"
has "new res=0 file" "OK"
[ -d "$dir/ask/a/b/c" ] || fail "OK did not make the three levels"
[ "$(grep -c '^caption: Missing Directory$' <<<"$msgs")" = 2 ] || fail "ask: two questions titled Missing Directory expected"
grep -qxF "| $(win "$dir/ask")\\a\\b\\c" <<<"$msgs" || fail "ask: the question does not name the directory"
grep -qx 'buttons: OK, Cancel' <<<"$msgs" || fail "ask: the question does not offer OK and Cancel"

mkdir -p "$dir/lost"
VELTRANE_PROBE_DIR=$(win "$dir/lost") probe lost-dir
expect_exit 1 "$code" "lost-dir"
[ "$out" = flush ] || fail "lost-dir: the body went on after the failed write"
grep -qx '| trap #101' <<<"$msgs" || fail "lost-dir: no report \"trap #101\""
grep -q '^| - HostFiles\.' <<<"$msgs" || fail "lost-dir: the report names no HostFiles procedure"
exit 0
