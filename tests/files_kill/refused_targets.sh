#!/bin/bash
# Each file operation onto targets that refuse it, through the module
# FileKill (tests/modules/file_kill.c): a read-only file, a file locked by
# another handle, a directory that refuses every change (immutable), and a
# full disk (a small file system mounted in the test's own directory).
# For each: the result, that it says what happened, and that nothing that
# was there is lost; once the obstacle is gone the refused new files must
# still take their names. A case the machine cannot set up (no mount, no
# immutable directories) says it was skipped. Rounds with other sizes until
# SECONDS have passed; ends with the table of the last round and the count
# of everything lost or misreported.
#   refused_targets.sh WINE_RUN IMAGE MODULES_DIR SECONDS
. "$(dirname "$0")/../scenario/lib.sh"
wine_run=$1 image=$2 modules=$3 seconds=$4
tmp=$(mktemp -d)
root=$tmp/root
cleanup() {
  chattr -i "$root/denied" 2>/dev/null
  mountpoint -q "$root/full" && umount "$root/full"
  rm -rf "$tmp"
}
trap cleanup EXIT
bin=$tmp/bin
mkdir -p "$bin/Code" "$bin/File/Code" "$root"
cp "$image" "$bin/"
cp "$(dirname "$image")/Code/Init.kmc" "$bin/Code/"
cp "$modules/FileKill/FileKill.kmc" "$bin/File/Code/Kill.kmc"
winroot="Z:${root//\//\\}"

# version FILE V: a whole version V with a payload of 100 bytes, as the module writes it.
version() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
v, n = int(sys.argv[2]), 100
data = bytes((v * 131 + i * 7 + (i >> 8)) & 0xFF for i in range(n))
s = 0
for b in data: s = (s * 31 + b) & 0xFFFFFFFF
open(sys.argv[1], "wb").write(b"VKF1" + struct.pack("<III", n, v, s) + data)
PY
}

prepare() {
  chattr -i "$root/denied" 2>/dev/null
  mountpoint -q "$root/full" && umount "$root/full"
  rm -rf "${root:?}"/*
  for d in ro locked denied full; do mkdir -p "$root/$d"; done
  full=mounted denied=immutable
  mount -t tmpfs -o size=64k tmpfs "$root/full" 2>/dev/null || full=
  for d in ro locked denied ${full:+full}; do
    version "$root/$d/target.dat" 1
    version "$root/$d/other.dat" 2
  done
  chmod a-w "$root/ro/target.dat"
  chattr +i "$root/denied" 2>/dev/null || { denied=; rm -f "$root/denied/"*; }
  if [ -n "$full" ]; then cat /dev/zero >"$root/full/filler" 2>/dev/null; fi
}

rounds=0 lost=0 start=$SECONDS
while [ $((SECONDS - start)) -lt "$seconds" ] || [ "$rounds" -eq 0 ]; do
  rounds=$((rounds + 1))
  prepare
  # Sizes within one buffer, around the 8 KiB of buffers, and beyond.
  sizes=(1 3000 8176 8200 30000)
  size=${sizes[$((rounds % 5))]}
  out=$(printf 'FileKill.Refused\n' | VT_REFUSED_SIZE=$size VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$bin/Veltrane.exe" /USE "$winroot" 2>/dev/null | tr -d '\r')
  grep -q '^Trap' <<<"$out" && fail "round $rounds (size $size): a trap: $out"
  # With ask, each refusal but the full disk's is a question naming the target.
  want="ro locked ${denied:+denied}"
  for d in $want; do
    grep -qxF "| $winroot\\$d\\target.dat" "$tmp/msgs" || fail "round $rounds: no question about $d\\target.dat: $(cat "$tmp/msgs")"
  done
  [ "$(grep -c '^buttons: Retry, Cancel$' "$tmp/msgs")" = "$(wc -w <<<"$want")" ] || fail "round $rounds: questions: $(cat "$tmp/msgs")"
  rm -f "$tmp/msgs"
  [[ $(tail -n 1 <<<"$out") =~ ^lost\ ([0-9]+)$ ]] || fail "round $rounds (size $size): no result: $out"
  lost=$((lost + BASH_REMATCH[1]))
  [ "${BASH_REMATCH[1]}" = 0 ] && [ -z "$(find "$root" -name 'kmd*.tmp')" ] ||
    { echo "round $rounds (size $size):"; echo "$out"; find "$root" -name 'kmd*.tmp'; }
  [ -z "$(find "$root" -name 'kmd*.tmp')" ] || lost=$((lost + 1))
done

echo "refused targets: $rounds rounds, sizes 1 to 30000; the last round (size $size):"
echo "$out" | grep -v '^lost'
[ -n "$full" ] || echo "full disk: skipped (no file system can be mounted here)"
[ -n "$denied" ] || echo "refusing directory: skipped (no immutable directories here)"
echo "contents lost or results wrong: $lost"
[ "$lost" = 0 ] || fail "contents were lost"
exit 0
