#!/bin/bash
# The start-up benchmark inside a Wine session (see run.sh).
#   measure.sh WINE_RUN DIR
# BENCH_ROUNDS (default 31) starts of each program, taken in turns.
set -euo pipefail
wine_run=$1 dir=$2
rounds=${BENCH_ROUNDS:-31}
image=$dir/StartupBench.exe peer=$dir/StartupPeer.exe
export VELTRANE_SPLASH_NO_WAIT=1
# The session (scripts/wine-session.sh) keeps one server for every start,
# as a desktop session has it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One start: "<figure the program prints, ms> <wall time of the start, ms>".
start() {
  local t0 t1 figure
  t0=$(date +%s%N)
  figure=$("$wine_run" "$@" | tr -d '\r' | sed -n 's/^[a-z]*: \([0-9.]*\) ms$/\1/p')
  t1=$(date +%s%N)
  echo "$figure $(( (t1 - t0) / 1000 ))"
}

measure() {  # label, then the environment change for the starts
  local label=$1
  shift
  "$@" "$wine_run" "$peer" >/dev/null
  "$@" "$wine_run" "$image" >/dev/null
  : >"$work/peer" ; : >"$work/image" ; : >"$work/waiting"
  for _ in $(seq "$rounds"); do
    "$@" bash -c "$(declare -f start); wine_run=$wine_run; start $peer" >>"$work/peer"
    "$@" bash -c "$(declare -f start); wine_run=$wine_run; start $image" >>"$work/image"
    "$@" -u VELTRANE_SPLASH_NO_WAIT bash -c "$(declare -f start); wine_run=$wine_run; start $image" >>"$work/waiting"
  done
  python3 - "$label" "$work/peer" "$work/image" "$work/waiting" <<'PY'
import statistics, sys
label, peer, image, waiting = sys.argv[1], *[[tuple(map(float, l.split())) for l in open(p)] for p in sys.argv[2:]]
for p, m in zip(peer, image):
    print(f"round | start-up to Init, {label} | ms | {m[0]:.2f} | {p[0]:.2f}")
    print(f"round | whole start, wine to exit, {label} | ms | {m[1] / 1000:.2f} | {p[1] / 1000:.2f}")
print(f"-- {label}: {len(peer)} starts each")
print(f"{'':56}{'median':>8}{'min':>8}")
for name, i, scale in (("created to first line (ms)", 0, 1), ("whole start, wine to exit (ms)", 1, 0.001)):
    p, m, w = ([r[i] * scale for r in rows] for rows in (peer, image, waiting))
    print(f"{'peer, ' + name:56}{statistics.median(p):8.1f}{min(p):8.1f}")
    print(f"{'image, ' + name:56}{statistics.median(m):8.1f}{min(m):8.1f}")
    print(f"{'image / peer, ' + name:56}{statistics.median(m) / statistics.median(p):8.2f}{min(m) / min(p):8.2f}")
    print(f"{'image with the splash wait, ' + name:56}{statistics.median(w):8.1f}{min(w):8.1f}")
PY
}

measure "test display (Xvfb)" env
measure "no display" env -u DISPLAY

echo "-- one traced start of each on the display (ms after the executable was mapped)"
for program in "$peer" "$image"; do
  echo "$(basename "$program"):"
  WINEDEBUG=+timestamp,+loaddll,+debugstr "$wine_run" "$program" 2>&1 | tr -d '\r' | python3 "$(dirname "$0")/trace.py"
done
