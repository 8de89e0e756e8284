#!/bin/bash
# The sample DemoFiles run by the shell of the real boot image on a /USE
# start-up directory: List, Write, Copy, List, the bytes of both files on
# disk; then a missing source, a copy that a folder stands in the way of,
# and a copy of several blocks.
# The image runs from a copy, so that no file of the build's own Demo
# folder shows through as the shadow of the start-up directory.
#   demo_files.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
cp "$image" "$tmp/bin/"

# session ROOT <<<lines: leaves out, code and msgs.
session() {
  rm -f "$tmp/msgs"
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$tmp/bin/Veltrane.exe" /USE "Z:${1//\//\\}" >"$tmp/out" 2>/dev/null
  code=$?
  out=$(tr -d '\r' <"$tmp/out")
  msgs=$(cat "$tmp/msgs" 2>/dev/null)
  echo "--- $1: exit code $code"
  echo "$out"
  echo "$msgs"
}

# A start-up directory with the shell and the sample.
root() {
  mkdir -p "$1/Code" "$1/Demo/Code"
  cp "$(dirname "$image")/Code/Init.kmc" "$1/Code/"
  cp "$(dirname "$image")/Demo/Code/Files.kmc" "$1/Demo/Code/"
}

printf 'Notes of DemoFiles\r\nwritten through a Files.Writer,\r\nthen given their name by File.Register.\r\n' >"$tmp/notes"
# A file's modification time in UTC, as the listing shows it.
mtime() { date -u -r "$1" '+%Y-%m-%d %H:%M:%S'; }

one=$tmp/one
root "$one"
mkdir "$one/Demo/Old"
printf 'read me\r\n' >"$one/Demo/Readme.txt"
touch -d "2001-02-03 04:05:06 UTC" "$one/Demo/Readme.txt"
session "$one" <<'EOF_'
DemoFiles.List
DemoFiles.Write
DemoFiles.Copy
DemoFiles.List
EOF_
expect_exit 1 "$code" "list, write, copy"
[ -z "$msgs" ] || fail "list, write, copy: unexpected message"
[ "$out" = "Files in Demo:
  Readme.txt                 9  2001-02-03 04:05:06
Folders in Demo:
  Code
  Old
Demo\\Notes.txt: 94 bytes written
Demo\\Notes copy.txt: 94 bytes copied from Demo\\Notes.txt
Files in Demo:
  Notes copy.txt            94  $(mtime "$one/Demo/Notes copy.txt")
  Notes.txt                 94  $(mtime "$one/Demo/Notes.txt")
  Readme.txt                 9  2001-02-03 04:05:06
Folders in Demo:
  Code
  Old" ] || fail "list, write, copy: output differs"
cmp "$tmp/notes" "$one/Demo/Notes.txt" || fail "Notes.txt: contents differ"
cmp "$one/Demo/Notes.txt" "$one/Demo/Notes copy.txt" || fail "the copy differs"
[ -z "$(find "$one" -name 'kmd*.tmp')" ] || fail "temporary images left"

# No source: the result code of the locator. A copy that a folder of its
# name stands in the way of: the question, answered Cancel, and the result
# code of Register; the folder stays and no temporary image is left.
two=$tmp/two
root "$two"
mkdir "$two/Demo/Notes copy.txt"
VELTRANE_ANSWERS=Cancel session "$two" <<'EOF_'
DemoFiles.Copy
DemoFiles.Write
DemoFiles.Copy
EOF_
expect_exit 1 "$code" "missing source, refused copy"
[ "$out" = "Copy: Demo\\Notes.txt: not found (res 2)
Demo\\Notes.txt: 94 bytes written
Copy: Demo\\Notes copy.txt not registered: cancelled (res 8)" ] || fail "missing source, refused copy: output differs"
[ "$(grep -c '^=== message box$' <<<"$msgs")" = 1 ] || fail "refused copy: expected one question"
grep -qx 'answer: Cancel' <<<"$msgs" || fail "refused copy: not answered Cancel"
grep -q '^| .*\\two\\Demo\\Notes copy.txt$' <<<"$msgs" || fail "refused copy: the question does not name the file"
[ -d "$two/Demo/Notes copy.txt" ] || fail "refused copy: the folder is gone"
[ -z "$(find "$two" -name 'kmd*.tmp')" ] || fail "refused copy: temporary image left"

# A source of several blocks, with every byte value: copied exactly.
three=$tmp/three
root "$three"
printf "$(printf '\\%03o' $(seq 0 255))" >"$tmp/bytes"
for i in $(seq 20); do cat "$tmp/bytes"; done >"$three/Demo/Notes.txt"
session "$three" <<<DemoFiles.Copy
expect_exit 1 "$code" "large copy"
[ "$out" = 'Demo\Notes copy.txt: 5120 bytes copied from Demo\Notes.txt' ] || fail "large copy: output differs"
cmp "$three/Demo/Notes.txt" "$three/Demo/Notes copy.txt" || fail "large copy: the copy differs"
echo "PASS"
