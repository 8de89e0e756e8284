#!/bin/bash
# Kills the image with SIGKILL at random moments, again and again, while the
# module FileKill (tests/modules/file_kill.c) writes, registers, replaces
# (held open and not) and renames files in its start-up directory. After
# each kill the next start checks through the module that every name holds
# a whole version and that the names never empty are there, and then no
# temporary image may be left: the start removed those of the dead process.
# Ends with a table of what it tried and saw; fails on anything torn,
# missing or left.
#   kill_files.sh WINE_RUN IMAGE MODULES_DIR SECONDS
. "$(dirname "$0")/../scenario/lib.sh"
wine_run=$1 image=$2 modules=$3 seconds=$4
tmp=$(mktemp -d)
churn=
cleanup() {
  signal_own KILL "$churn"
  rm -rf "$tmp"
}
trap cleanup EXIT
bin=$tmp/bin root=$tmp/root
mkdir -p "$bin/Code" "$bin/File/Code" "$root"
cp "$image" "$bin/"
cp "$(dirname "$image")/Code/Init.kmc" "$bin/Code/"
cp "$modules/FileKill/FileKill.kmc" "$bin/File/Code/Kill.kmc"
winroot="Z:${root//\//\\}"

# run COMMAND: one start of the image with the shell running COMMAND.
run() {
  printf '%s\n' "$@" | VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$bin/Veltrane.exe" /USE "$winroot" 2>/dev/null | tr -d '\r'
}

# The check sees names that are missing; the workload makes them before it
# says that it runs, and from then on they must never be empty.
[ "$(run FileKill.Check)" = "missing plain.dat
missing held.dat
missing ren.dat
files 0 torn 0 missing 3" ] || fail "the check does not see missing files"
printf 'FileKill.Churn\n' >"$tmp/churn.in"

rounds=0 killed=0 files=0 torn=0 missing=0 left=0 start=$SECONDS
while [ $((SECONDS - start)) -lt "$seconds" ] || [ "$rounds" -eq 0 ]; do
  rounds=$((rounds + 1))
  # Without a time limit wine-run.sh execs wine: $! is the image's process.
  WINE_RUN_TIMEOUT= VELTRANE_MESSAGES="$tmp/msgs" "$wine_run" "$bin/Veltrane.exe" /USE "$winroot" <"$tmp/churn.in" >"$tmp/churn.out" 2>/dev/null &
  churn=$(own $!)
  # Until the workload runs (a minute at most), then a random moment within
  # 1.5 seconds.
  for _ in $(seq 1 600); do grep -q churning "$tmp/churn.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q churning "$tmp/churn.out"; then
    if [ "$(own "${churn%%:*}")" = "$churn" ]; then state="still running"; else wait "${churn%%:*}"; state="ended with $?"; fi
    fail "round $rounds: the workload did not start ($state): output: $(cat "$tmp/churn.out"); messages: $(cat "$tmp/msgs" 2>/dev/null)"
  fi
  sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
  [ $((RANDOM % 2)) = 0 ] && sleep 0.5
  signal_own KILL "$churn" && killed=$((killed + 1))
  wait "${churn%%:*}" 2>/dev/null
  churn=
  grep -q '^Trap' "$tmp/churn.out" && fail "round $rounds: the workload trapped: $(cat "$tmp/churn.out")"
  check=$(run FileKill.Check)
  last=$(tail -n 1 <<<"$check")
  [[ $last =~ ^files\ ([0-9]+)\ torn\ ([0-9]+)\ missing\ ([0-9]+)$ ]] || fail "round $rounds: no check: $check"
  files=$((files + BASH_REMATCH[1])) torn=$((torn + BASH_REMATCH[2])) missing=$((missing + BASH_REMATCH[3]))
  [ "${BASH_REMATCH[2]}${BASH_REMATCH[3]}" = 00 ] || echo "round $rounds: $check"
  n=$(find "$root" -name 'kmd*.tmp' | wc -l)
  left=$((left + n))
  [ "$n" = 0 ] || echo "round $rounds: temporaries left after the next start: $(ls "$root")"
done

printf '%-44s %s\n' "kill -9 while writing, registering, replacing" "" \
  "  rounds" "$rounds" "  kills" "$killed" "  names checked" "$files" \
  "  torn" "$torn" "  names missing" "$missing" "  temporaries left after the next start" "$left"
[ "$torn$missing$left" = 000 ] || fail "files were lost"
[ "$killed" -gt 0 ] || fail "no kill landed"
exit 0
