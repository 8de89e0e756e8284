#!/bin/bash
# The real boot image loads Init and its imports from code files, with
# "/USE" pointing at a directory made for each case from the code files of
# tests/modules; each failure ends in its fatal message and exit code 1.
# The image runs from a folder of its own without code files, since a file
# missing below "/USE" is looked for below the executable's folder.
#   loading.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 boot=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cp "$boot" "$tmp/bin/"
image=$tmp/bin/$(basename "$boot")

# use CASE SUBDIR:TARGET/NAME.kmc...: a start-up directory with those files.
use() {
  local dir=$tmp/$1
  shift
  mkdir -p "$dir"
  for f in "$@"; do
    mkdir -p "$dir/${f%%=*}"
    cp "$modules/${f#*=}" "$dir/${f%%=*}/"
  done
}

# run CASE [IMAGE]: the image with /USE the case's directory and the
# caller's input; leaves out, code, msgs.
run() {
  rm -f "$tmp/msgs"
  local win="Z:${tmp//\//\\}\\$1"
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "${2:-$image}" /USE "$win" >"$tmp/out" 2>"$tmp/err"
  code=$?
  out=$(tr -d '\r' <"$tmp/out")
  msgs=$(cat "$tmp/msgs" 2>/dev/null)
  echo "--- $1: exit code $code"
  [ -n "$out" ] && echo "$out"
  [ -n "$msgs" ] && echo "$msgs"
  return 0
}

# expect CASE OUTPUT [CAPTION TEXT]: exit code 1, the output, and the one message or none.
expect() {
  expect_exit 1 "$code" "$1"
  [ "$out" = "$2" ] || fail "$1: output differs from: $2"
  if [ -n "${3:-}" ]; then
    [ "$(grep -c '^=== message box$' <<<"$msgs")" = 1 ] || fail "$1: expected one message"
    grep -qx "caption: $3" <<<"$msgs" || fail "$1: no caption \"$3\""
    grep -qx "| $4" <<<"$msgs" || fail "$1: no text \"$4\""
  else
    [ -z "$msgs" ] || fail "$1: unexpected message"
  fi
}

use none
run none
expect none "" "Error 01" "Init: code file not found"

# The boot image in the build beside its Code folder: the default Init, the
# shell, missing below "/USE" is found below the executable's folder.
run none "$boot" <<<modules
expect_exit 1 "$code" shadow
grep -Eq '^Init +0  ' <<<"$out" || fail "shadow: the shell did not run"
[ -z "$msgs" ] || fail "shadow: unexpected message"

use chain Code=ChainInit/Init.kmc Code=Lib/Lib.kmc
run chain
expect chain $'body Lib\nbody Init\nP 42'

use fprint Code=ChainInit/Init.kmc Code=LibV2/Lib.kmc
run fprint
expect fprint "" "Error 04" "Lib.P: wrong fingerprint (imported from Init)"

use cycle Code=CycleInit/Init.kmc Code=Alpha2/Alpha.kmc Code=Beta/Beta.kmc
run cycle
expect cycle "" "Error 05" "Beta: cyclic import (imported from Alpha)"

use dll Code=DllInit/Init.kmc
run dll
expect dll "" "Error 01" "NOSUCHDLL: code file not found"

use sub Code=SubInit/Init.kmc Tests/Code=TestsMod/TestsMod.kmc
mv "$tmp/sub/Tests/Code/TestsMod.kmc" "$tmp/sub/Tests/Code/Mod.kmc"
run sub
expect sub $'body TestsMod\nbody Init'

# A module of a subsystem is looked for in its subsystem only, not in System.
use system Code=SubInit/Init.kmc System/Code=TestsMod/TestsMod.kmc
mv "$tmp/system/System/Code/TestsMod.kmc" "$tmp/system/System/Code/Mod.kmc"
run system
expect system "" "Error 01" "TestsMod: code file not found"

# A name without subsystem is found in System/Code when Code lacks it.
use fallback Code=ChainInit/Init.kmc System/Code=Lib/Lib.kmc
run fallback
expect fallback $'body Lib\nbody Init\nP 42'

# The body of Reentry loads Init, which imports Reentry: Init is read once.
use reentry Code=ReentryInit/Init.kmc Code=Reentry/Reentry.kmc
run reentry
expect reentry $'body Init\nReentry: Init loaded'

# The default Init, the shell, with its import "Kernel" written as "$$"
# (the skipped bytes before the blocks take up the difference): it binds
# to Kernel, whose importers it lists.
use kernel
mkdir -p "$tmp/kernel/Code"
perl -0777 -pe 's/\0Kernel\0([^\$]*)\$KERNEL32\0/\0\$\$\0$1\$KERNEL32\0\0\0\0\0/' "$modules/../../boot/Code/Init.kmc" >"$tmp/kernel/Code/Init.kmc"
cmp -s "$modules/../../boot/Code/Init.kmc" "$tmp/kernel/Code/Init.kmc" && fail "kernel: the import name was not rewritten"
run kernel <<<modules
expect_exit 1 "$code" kernel
grep -Eq '^Kernel +4  linked$' <<<"$out" || fail "kernel: Init is not counted as an importer of Kernel"
[ -z "$msgs" ] || fail "kernel: unexpected message"

# Init allocates a record of a type imported from Rec; with the type's
# import entry rewritten to an anonymous one (no name, the same
# fingerprint), Rec has no such anonymous type: "<TypeDesc>".
use type Code=RecInit/Init.kmc Code=Rec/Rec.kmc
run type
expect type "Box 7"
use anon Code=Rec/Rec.kmc
perl -0777 -e '$_ = <STDIN>; $n = s/\x02Box\^\0/\x02\0/g; $n == 1 or exit 1; print' \
  <"$modules/RecInit/Init.kmc" >"$tmp/anon/Code/Init.kmc" || fail "anon: the type's import entry was not rewritten"
run anon
expect anon "" "Error 03" "Rec.<TypeDesc> not found (imported from Init)"
