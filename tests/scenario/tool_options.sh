#!/bin/bash
# The SDK's tools take --help and --version alike, refuse an option they do
# not know with their usage, and write to standard output for "-o -" (the
# same bytes as to a file); moddump reads "-" from standard input.
#   tool_options.sh BIN_DIR SOURCE_DIR TARGET_DIR
. "$(dirname "$0")/lib.sh"
bin=$1 source=$2 target=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for tool in modgen modlink moddump; do
  help=$("$bin/$tool" --help) || fail "$tool --help: exit code $?"
  [[ $help == "usage: $tool "* ]] || fail "$tool --help says: $help"
  grep -q -- '--help, --version' <<<"$help" || fail "$tool --help does not name --help and --version"
  [ "$("$bin/$tool" --version)" = "$tool 1.0" ] || fail "$tool --version says: $("$bin/$tool" --version)"
  "$bin/$tool" --frobnicate x y >/dev/null 2>"$tmp/err"
  code=$?
  expect_exit 2 "$code" "$tool --frobnicate"
  grep -q "^usage: $tool " "$tmp/err" || fail "$tool refuses an unknown option without its usage"
done

decls=("$source/national/National.decl" "$source/kernel/Kernel.decl")
"$bin/modgen" cheader "${decls[@]}" --module Kernel -o "$tmp/Kernel.h" || fail "modgen -o file"
"$bin/modgen" cheader "${decls[@]}" --module Kernel -o - >"$tmp/Kernel-stdout.h" || fail "modgen -o -"
cmp -s "$tmp/Kernel.h" "$tmp/Kernel-stdout.h" || fail "modgen -o - differs from the file"

objects=("$target"/init/CMakeFiles/Sample_cobjects.dir/*.obj)
link=("$bin/modlink" "$source/init/Sample.decl" "${objects[@]}" -a "$target/libvt_module_runtime.a"
  -a "$(i686-w64-mingw32-gcc -print-libgcc-file-name)" -S "$target/symbols")
"${link[@]}" -o "$tmp/Sample.kmc" || fail "modlink -o file"
"${link[@]}" -o - >"$tmp/Sample-stdout.kmc" || fail "modlink -o -"
cmp -s "$tmp/Sample.kmc" "$tmp/Sample-stdout.kmc" || fail "modlink -o - differs from the file"
"$bin/moddump" - <"$tmp/Sample.kmc" >"$tmp/dump-stdin" || fail "moddump -"
"$bin/moddump" "$tmp/Sample.kmc" | cmp -s - "$tmp/dump-stdin" || fail "moddump - differs from moddump FILE"
echo PASS
