#!/bin/bash
# Details seen by a compiled module loaded by the shell of the real boot
# image: a record with details of its base and its own, the directories,
# an ordinary pointer field, and the searches by pointer and record type.
#   details.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Code"
cp "$(dirname "$image")/Code/Init.kmc" "$modules/Details/Details.kmc" "$tmp/Code/"
echo Details.Run | VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" /USE "Z:${tmp//\//\\}" >"$tmp/out" 2>/dev/null
code=$?
out=$(tr -d '\r' <"$tmp/out")
echo "$out"
# The input ends without quit: the shell returns, and so does Init.
expect_exit 1 "$code" "details"
[ ! -e "$tmp/msgs" ] || fail "unexpected message: $(cat "$tmp/msgs")"
[ "$out" = "A.Init
B.Init
ext has A and B
Init was given the record
A before B
plain pointer field NIL
Ext directory: B, base Base's
Base directory: A, no base
entry type B
A.Init
Bare directory: num 0, base Base's
Bare has A
None has no directory
Plain has no directory
ThisDetail(A pointer)
ThisDetail(A record)
ThisDetail(B)
ThisDetail(B) of Bare NIL
ThisDetail(Plain) NIL
ThisVisibleDetail(A pointer)
ThisVisibleDetail(A record) NIL
ThisVisibleDetail(read-only B)
A.Init
ThisDetail(A) finds SubA
ThisDetail(SubA)
ThisDetail(SubA) of Ext NIL" ] || fail "details: output differs"
