#!/bin/bash
# The splash window on the test run's display: its pixels, its place, its
# round corners, closing on a click and on losing the activation to another
# program's window, which brings this process's own window to the front.
# Without a display the image starts at once. Runs alone (RUN_SERIAL): the
# splash windows of other images would take the activation from this one.
#   splash_window.sh WINE_RUN PROBE ACTIVATOR
. "$(dirname "$0")/lib.sh"
wine_run=$1 probe=$2 activator=$3
pixels="$(dirname "$0")/splash_pixels.py"
[ -n "${DISPLAY:-}" ] || fail "no display (run under scripts/wine-session.sh)"
work=$(mktemp -d)
pids=()
cleanup() {
  signal_own TERM "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the probe in the background in mode $1 and waits for its "ready".
start_probe() {
  VELTRANE_PROBE=$1 timeout 240 "$wine_run" "$probe" >"$work/$1.out" 2>&1 &
  running=$(own $!)
  pids+=("$running")
  for _ in $(seq 300); do
    grep -q '^ready' "$work/$1.out" && return
    signal_own 0 "$running" || break
    sleep 0.1
  done
  cat "$work/$1.out" >&2
  fail "$1: the probe did not get ready"
}

ended() {  # mode: waits for the probe and checks its exit code
  wait "${running%%:*}"
  local code=$?
  tr -d '\r' <"$work/$1.out" >"$work/$1.txt"
  cat "$work/$1.txt"
  expect_exit 0 "$code" "probe $1"
  grep -qx 'closed' "$work/$1.txt" || fail "$1: the splash window did not close"
}

# Start-up waited for the first paint; the window is centred on the 1024x768 screen.
out=$(VELTRANE_PROBE=state timeout 240 "$wine_run" "$probe" 2>&1 | tr -d '\r')
expect_exit 0 "${PIPESTATUS[0]}" "probe state"
grep -qx 'outcome painted' <<<"$out" || fail "start-up did not wait for the paint: $out"
grep -qx 'window 332 249 692 519' <<<"$out" || fail "window not centred: $out"

# Its pixels, then a click in it closes it.
start_probe click
# Painted at once on a quiet machine; a loaded one may take far longer.
for _ in $(seq 150); do
  xwd -root -silent >"$work/shown.xwd"
  python3 "$pixels" shown "$work/shown.xwd" >/dev/null && break
  sleep 0.2
done
python3 "$pixels" shown "$work/shown.xwd" || fail "the splash window's pixels"
xdotool mousemove 512 384 click 1
ended click
xwd -root -silent >"$work/gone.xwd"
python3 "$pixels" corners "$work/shown.xwd" "$work/gone.xwd" || fail "the round corners"

# Another program's window takes the activation: the splash closes and the
# probe's own window comes to the front.
start_probe activate
timeout 30 "$wine_run" "$activator" >/dev/null 2>&1 &
pids+=("$(own $!)")
ended activate
grep -qx 'foreground own window' "$work/activate.txt" || fail "the probe's window was not brought to the front"

# Without a display there is no window: both waits end at once, not at the bound.
out=$(env -u DISPLAY VELTRANE_PROBE=state timeout 240 "$wine_run" "$probe" 2>&1 | tr -d '\r')
expect_exit 0 "${PIPESTATUS[0]}" "probe without a display"
grep -qx 'outcome no window' <<<"$out" || fail "without a display: $out"
echo "splash window: all checks passed"
