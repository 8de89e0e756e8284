#!/bin/bash
# Builds what make run needs, and only that: the SDK's tools, the boot
# image, the default Init and the samples (not the tests, fuzzers and
# benchmarks, which make build and make test add). Its output goes to
# BUILD_DIR/run-build.log; a short line says what it does, and the log's
# end is shown when it fails.
#   scripts/build-for-run.sh BUILD_DIR JOBS
set -uo pipefail
build_dir=$1 jobs=$2
log=$build_dir/run-build.log
mkdir -p "$build_dir"
# What is typed meanwhile is for the shell: its line editor shows it after
# the first prompt, so the terminal does not echo it here.
if [ -t 0 ]; then
  saved_tty=$(stty -g)
  trap 'stty "$saved_tty"' EXIT
  stty -echo
fi
printf 'make run: building the image, Init, the samples and the tools (log: %s)... ' "$log"
{
  { [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release; } &&
  cmake --build "$build_dir" -j "$jobs" --target vt_run_tools &&
  cmake --build "$build_dir/target" --target cmake_check_build_system &&
  cmake --build "$build_dir/target" -j "$jobs" --target vt_run_parts
} >"$log" 2>&1
code=$?
if [ $code != 0 ]; then
  echo "failed."
  tail -n 40 "$log"
  echo "make run: the build failed (exit code $code); the whole log is $log."
  exit $code
fi
echo "done."
