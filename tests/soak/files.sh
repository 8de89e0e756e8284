#!/bin/bash
# The file system's durability for the case's time, half each: kill -9 of
# the image while it writes, registers, replaces and renames files, then
# refused targets and a full disk (tests/files_kill/).
#   files.sh BUILD_DIR SECONDS
. "$(dirname "$0")/lib.sh"
build=$1 seconds=$2
half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
status=0
kill_out=$("$(dirname "$0")/../files_kill/kill_files.sh" "$wine_run" "$build/target/boot/Veltrane.exe" "$build/target/tests/modules" "$half" 2>&1)
code=$?
echo "$kill_out"
figure() { grep -m1 "^  $1 " <<<"$kill_out" | awk '{ print $NF }'; }
tried="$(figure rounds) rounds, $(figure kills) kills, $(figure 'names checked') names checked"
saw="torn $(figure torn), names missing $(figure 'names missing'), temporaries left $(figure 'temporaries left after the next start')"
if [ "$code" = 0 ]; then row "files under kill -9" "$tried" "$saw" ok
else row "files under kill -9" "$tried" "exit code $code: $(grep -m1 '^FAIL' <<<"$kill_out") $saw" FAIL; status=1; fi

refused_out=$("$(dirname "$0")/../files_kill/refused_targets.sh" "$wine_run" "$build/target/boot/Veltrane.exe" "$build/target/tests/modules" "$half" 2>&1)
code=$?
echo "$refused_out"
tried=$(grep -m1 '^refused targets: ' <<<"$refused_out" | sed 's/^refused targets: //; s/; the last round.*//')
skipped=$(grep ': skipped' <<<"$refused_out" | sed 's/ (.*//' | tr '\n' ' ')
saw="$(grep -m1 '^contents lost' <<<"$refused_out")${skipped:+; $skipped}"
if [ "$code" = 0 ]; then row "files onto refused targets and a full disk" "${tried:-$half s}" "$saw" ok
else row "files onto refused targets and a full disk" "${tried:-$half s}" "exit code $code: $(grep -m1 '^FAIL' <<<"$refused_out") $saw" FAIL; status=1; fi
exit $status
