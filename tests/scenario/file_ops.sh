#!/bin/bash
# The host directory seen by a compiled module (tests/modules/file_ops.c)
# that the shell of the real boot image runs: listings merged with the
# shadow directory, names, registration of small and large files, over a
# file held open here, read-only or in use elsewhere, a final move that
# fails, deletion of an open file and renames, read-only files not held
# open, a directory too long for a temporary name, a locator ending in two
# separators, the name of a file held open never emptied by a move, one
# case in the directory of its name. The program runs from a copy in bin, so bin is the shadow.
#   file_ops.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bin=$tmp/bin root=$tmp/root
mkdir -p "$bin/Code" "$root/Code" "$root/File/Code"
cp "$image" "$bin/"
cp "$(dirname "$image")/Code/Init.kmc" "$bin/Code/"
cp "$(dirname "$image")/Code/Init.kmc" "$root/Code/"
# FileOps is module Ops of subsystem File.
cp "$modules/FileOps/FileOps.kmc" "$root/File/Code/Ops.kmc"

at() { touch -d "2001-02-03 04:05:06 UTC" "$@"; }
mkdir -p "$root/list/sub" "$root/list/.cache" "$root/list/x.y" "$bin/list/from.shadow"
printf 'bb' >"$root/list/b.txt"
printf 'AAA' >"$root/list/A.TXT"
printf 'root c' >"$root/list/c"
printf 'n' >"$root/list/Notes.TXT"
printf 'shadow c, longer' >"$bin/list/c"
printf 'only in the shadow' >"$bin/list/shadow.txt"
at "$root/list/"* "$bin/list/"*
mkdir -p "$root/rootonly/sub" "$bin/shadowonly/sub"
printf 'r' >"$root/rootonly/r.txt"
printf 's' >"$bin/shadowonly/s.txt"
mkdir -p "$root/small" "$root/large" "$root/open" "$root/ro" "$root/busy" "$root/fail" "$root/del" "$root/ren"
printf 'old contents' >"$root/open/doc.txt"
printf 'old contents' >"$root/ro/locked.txt"
printf 'old contents' >"$root/busy/held.txt"
printf 'old a' >"$root/fail/a.txt"
printf 'old b' >"$root/fail/b.txt"
printf 'old contents' >"$root/del/open.txt"
printf 'case' >"$root/ren/case.txt"
printf 'nine' >"$root/ren/digit9"
printf 'one' >"$root/ren/one.txt"
printf 'two' >"$root/ren/two.txt"
mkdir -p "$root/stay" "$root/prot"
printf 'old contents' >"$root/stay/doc.txt"
printf 'old contents' >"$root/prot/ro.txt"
printf 'other' >"$root/prot/other.txt"
chmod a-w "$root/prot/ro.txt"
# Its Windows path has 250 characters: room for x.txt, none for kmdxxxxx.tmp.
long="Z:$root/long/"
long=$root/long/$(printf 'd%.0s' $(seq 1 $((250 - ${#long}))))
mkdir -p "$long"
printf 'old contents' >"$long/x.txt"

VELTRANE_ANSWERS=Retry,Cancel,Cancel VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$bin/Veltrane.exe" /USE "Z:${root//\//\\}" \
  >"$tmp/out" 2>/dev/null <<'EOF_'
FileOps.List
FileOps.Names
FileOps.Small
FileOps.Large
FileOps.OverOpen
FileOps.ReadOnly
FileOps.InUse
FileOps.FailAtEnd
FileOps.Delete
FileOps.Rename
FileOps.Protected
FileOps.LongDir
FileOps.BadLocator
FileOps.NameStays
EOF_
code=$?
out=$(tr -d '\r' <"$tmp/out")
msgs=$(cat "$tmp/msgs" 2>/dev/null)
echo "$out"
echo "$msgs"
# The input ends without quit: the shell returns, and so does Init.
expect_exit 1 "$code" "file operations"
[ "$out" = "$(cat <<'EOF_'
A.TXT length=3 type=txt attr={archive} modified=2001-2-3 4:5:6
b.txt length=2 type=txt attr={archive} modified=2001-2-3 4:5:6
c length=6 type= attr={archive} modified=2001-2-3 4:5:6
Notes.TXT length=1 type=txt attr={archive} modified=2001-2-3 4:5:6
shadow.txt length=18 type=txt attr={archive} modified=2001-2-3 4:5:6
res=0
locs: from.shadow sub x.y res=0
nosuch: no files res=2, no folders res=2
rootonly: files res=0, folders res=0
shadowonly: files res=0, folders res=0
SameFile B.txt b.TXT true
SameFile sub\x X true
SameFile B.txt B.txt false
GetFileName Readme txt Readme.txt
GetFileName a.b txt a.b
GetFileName x. txt x.txt
GetFileName dir.d\name txt dir.d\name.txt
res=0 attributes=32
small: note.txt="small contents"/14
before:
large: kmd?????.tmp="large contents."/12288
res=0 attributes=32
large: big.dat="large contents."/20000
res=0 old object reads "old contents"
open: doc.txt="new contents"/12 kmd?????.tmp="old contents"/12
old closed:
open: doc.txt="new contents"/12
res=8 old object reads "old contents"
ro: kmd?????.tmp="new contents"/12 locked.txt="old contents"/12
writable again, res=0
ro: locked.txt="new contents"/12
held elsewhere, res=8
busy: held.txt=?/12 kmd?????.tmp="new contents"/12
released, res=0
busy: held.txt="new contents"/12
final move fails, res=81
fail: a.txt="old a"/5 b.txt="old b"/5 kmd?????.tmp="new contents"/12
again, res=0
fail: a.txt="new contents"/12 b.txt="old b"/5
final move fails, res=81
fail: a.txt="new contents"/12 b.txt="old b"/5 kmd?????.tmp="new contents"/12
again, res=0
old object reads "old b"
fail: a.txt="new contents"/12 b.txt="new contents"/12
delete open.txt res=0
old object reads "old contents", name free: yes
del: kmd?????.tmp="old contents"/12
del:
delete nosuch.txt res=2
rename case.txt CASE.TXT res=0
rename digit9 DIGIT9 res=0
rename one.txt two.txt res=0
rename nosuch other res=2
rename two.txt three.txt res=0
open object reads "one"
ren: CASE.TXT="case"/4 DIGIT9="nine"/4 three.txt="one"/3
register over ro.txt, res=8, asked: res=8 attributes=33
rename other.txt ro.txt res=8 attributes=33
still registrable, res=0
prot: free.txt="new contents"/12 other.txt="other"/5 ro.txt="old contents"/12
path length 250: over x.txt res=0, 20000 bytes res=0
x.txt "new contents" y.dat "large contents."/20000
This list\x.y// res=1, ends in a separator: no
listing: no files, Old: none
over a file held open, res=0, moves that emptied the name: 0, old object reads "old contents"
stay: doc.txt="new contents"/12
EOF_
)" ] || fail "output differs"

# The one question, asked twice: Retry, then Cancel.
ro="Z:${root//\//\\}\\ro\\locked.txt"
box="=== message box
caption: #Host:FileError
buttons: Retry, Cancel
answer:"
# A read-only file not held open is asked about as one held open is, here
# without a text provider.
[ "$msgs" = "$box Retry
| #Host:ReplaceWriteProtected $ro
$box Cancel
| #Host:ReplaceWriteProtected $ro
=== message box
caption: File Error
buttons: Retry, Cancel
answer: Cancel
| Z:${root//\//\\}\\prot\\ro.txt" ] || fail "messages differ"
[ "$(stat -c %a "$root/prot/ro.txt")" = 444 ] || fail "ro.txt is no longer read-only"
[ -z "$(find "$root" -name 'kmd*.tmp')" ] || fail "temporary images left: $(find "$root" -name 'kmd*.tmp')"
