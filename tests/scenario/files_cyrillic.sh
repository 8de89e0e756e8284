#!/bin/bash
# Cyrillic file names (tests/modules/file_ops.c, FileOps.Cyrillic) under
# Wine's ANSI code page 1251, which Wine takes from the locale: a Russian
# locale is made for this run with localedef in a directory of its own
# (LOCPATH), so nothing is installed. Without the locale's sources the
# case says it was skipped.
#   files_cyrillic.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/locale"
if ! localedef -i ru_RU -f UTF-8 "$tmp/locale/ru_RU.UTF-8" >/dev/null 2>&1; then
  echo "skipped: no ru_RU locale can be made here"
  exit 0
fi
bin=$tmp/bin root=$tmp/root
mkdir -p "$bin/Code" "$root/File/Code" "$root/cyr"
cp "$image" "$bin/"
cp "$(dirname "$image")/Code/Init.kmc" "$bin/Code/"
cp "$modules/FileOps/FileOps.kmc" "$root/File/Code/Ops.kmc"
printf 'report' >"$root/cyr/Отчёт.txt"

out=$(printf 'FileOps.Cyrillic\n' | LOCPATH=$tmp/locale LC_ALL=ru_RU.UTF-8 VELTRANE_MESSAGES=- \
  "$wine_run" "$bin/Veltrane.exe" /USE "Z:${root//\//\\}" 2>"$tmp/err" | tr -d '\r')
echo "$out"
# Отчёт is 206 242 247 184 242 in Windows-1251, Новый 205 238 226 251 233.
[ "$out" = 'listed {206}{242}{247}{184}{242}.txt type=txt
Old {238}{242}{247}{184}{242}.txt reads "report"
register {205}{238}{226}{251}{233}.txt res=0' ] || fail "output differs"
[ "$(cat "$root/cyr/Новый.txt" 2>/dev/null)" = new ] || fail "no Новый.txt on the host: $(ls "$root/cyr")"
