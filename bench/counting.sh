# Sourced by a benchmark's script: with BENCH_COUNTERS=1 it runs the counting
# twin of an image (NAME-counting.exe, the Kernel with its heap's and
# collector's counters, kernel/heap/counters.h), which prints
# "counter NAME VALUE" lines to standard error at Quit.
#   image=$(bench_image BUILD_DIR PATH_BELOW_TARGET)
# prints the image to run: the path itself, or its twin, built first.
bench_image() {
  local build=$1 image=$2
  if [[ ${BENCH_COUNTERS:-0} != 1 ]]; then echo "$build/target/$image"; return; fi
  local twin=${image%.exe}-counting.exe
  cmake --build "$build/target" --target "$(basename "$twin" .exe)" >/dev/null
  echo "$build/target/$twin"
}
if [[ ${BENCH_COUNTERS:-0} == 1 ]]; then export VELTRANE_COUNTERS=${VELTRANE_COUNTERS:--}; fi
