#!/bin/bash
# The dumper prints a whole code file and exits with 0; given the same file
# cut short it says where the file stops making sense and exits with 1.
#   moddump_damaged.sh MODDUMP CODEFILE
. "$(dirname "$0")/lib.sh"
"$1" "$2" >/dev/null
expect_exit 0 $? "moddump on $2"
cut=$(mktemp)
trap 'rm -f "$cut"' EXIT
head -c 200 "$2" >"$cut"
out=$("$1" "$cut")
code=$?
echo "$out"
expect_exit 1 "$code" "moddump on a truncated file"
grep -q '^damaged code file: at file position [0-9]*: ' <<<"$out" || fail "no position in the report"
