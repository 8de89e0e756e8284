#!/bin/bash
# Trap reports of one module built three ways: with line information at
# -O0 (both frames named with file and line, the parameters' values), at
# -O2 (the lines), and without it (the report as before). The kernel's
# default viewer reports the same trap in its fixed form, no line in it.
#   trap_lines.sh WINE_RUN IMAGE MODULES_DIR SOURCE
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3 source=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Code"
cp "$(dirname "$image")/Code/Init.kmc" "$tmp/Code/"
win="Z:${tmp//\//\\}"
trap_line=$(grep -n '/\* trap line \*/' "$source" | cut -d: -f1)
call_line=$(grep -n '/\* call line \*/' "$source" | cut -d: -f1)
hex='[0-9A-F]{8}'

# report VARIANT: the shell's report of Lines.Run with that code file, addresses cut.
report() {
  cp "$modules/$1/Lines.kmc" "$tmp/Code/"
  out=$(printf 'Lines.Run\nquit\n' | VELTRANE_MESSAGES=- timeout 240 "$wine_run" "$image" /USE "$win" 2>/dev/null | tr -d '\r' |
    sed -E "s/\(pc=$hex, fp=$hex\)/(pc, fp)/")
  echo "--- $1"
  echo "$out"
}

report LinesO0
frames=$(grep -v '^-.*Init\.\|^-.*Kernel\.\|^    q = ' <<<"$out")
[ "$frames" = "Trap: division by zero
- Lines.Divide lines.c:$trap_line  (pc, fp)
    dividend = 42
    divisor = 0
- Lines.Run lines.c:$call_line  (pc, fp)
    base = 42" ] || fail "-O0: the frames do not name lines.c:$trap_line and lines.c:$call_line with the values"

report LinesO2
grep -q "^- Lines.Divide lines.c:$trap_line  (pc, fp)$" <<<"$out" || fail "-O2: Divide's line"
grep -q "^- Lines.Run lines.c:$call_line  (pc, fp)$" <<<"$out" || fail "-O2: Run's line"

report LinesPlain
grep -v '^-.*Init\.\|^-.*Kernel\.' <<<"$out" | diff - <(printf '%s\n' "Trap: division by zero" "- Lines.Divide  (pc, fp)" "- Lines.Run  (pc, fp)") ||
  fail "without -g: the report differs from the one without line information"

# The default viewer: an Init that runs Lines.Run in its body, before Start.
for variant in LinesO0 LinesO2 LinesPlain; do
  cp "$modules/LinesInit/Init.kmc" "$modules/$variant/Lines.kmc" "$tmp/Code/"
  VELTRANE_MESSAGES="$tmp/msgs-$variant" timeout 240 "$wine_run" "$image" /USE "$win" >/dev/null 2>&1
  echo "--- default viewer, $variant"
  cat "$tmp/msgs-$variant"
  cp "$(dirname "$image")/Code/Init.kmc" "$tmp/Code/"
done
first=$(grep '^| ' "$tmp/msgs-LinesO0" | head -3)
grep -Eq "^\| - Lines.Divide  \(pc=$hex, fp=$hex\)$" <<<"$first" || fail "default viewer: the frame of Divide is not in its fixed form"
grep -Eq "^\| - Lines.Run  \(pc=$hex, fp=$hex\)$" <<<"$first" || fail "default viewer: the frame of Run is not in its fixed form"
# -O2 makes the same code with -g and without: the same report, to the byte.
diff "$tmp/msgs-LinesO2" "$tmp/msgs-LinesPlain" || fail "default viewer: the report with line information differs from the one without"
echo "trap lines: ok"
