#!/bin/bash
# Runs every collector workload BENCH_ROUNDS times (5): in the image (NewRec
# and NewArr, under Wine) and natively against Boehm GC in its normal mode,
# once with its defaults and once without interior pointers. In each round
# the three runs of a workload follow one another, in an order that turns
# with the round. Prints each run's figures and each round's time, peak
# heap and (for the big heap) longest pause in rows of bench/table.sh;
# exits with 1 when a run failed its checks. BENCH_SCALE (100) is the share
# of every workload's default size in percent; BENCH_THREADS ("1 2 4 8 16")
# the thread counts of the threaded trees.
#   bench/workloads/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${BENCH_ROUNDS:-5}
scale=${BENCH_SCALE:-100}
thread_counts=${BENCH_THREADS:-1 2 4 8 16}
make -C "$root" BUILD="$build" build >/dev/null
out=$build/bench
mkdir -p "$out"
gcc -m32 -O2 -std=c11 -o "$out/boehm_workloads" "$here"/*.c -lgc -lpthread
. "$root/bench/counting.sh"
image=$(bench_image "$build" bench/workloads/WorkloadBench.exe)
results=$out/workloads_results.txt

# side WORKLOAD THREADS: one run, its lines "SIDE WORKLOAD FIGURE VALUE".
side() {
  case $1 in
    kernel) BENCH_WORKLOAD=$2 BENCH_THREADS=$3 BENCH_SCALE=$scale \
      "$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$image" | tr -d '\r' ;;
    boehm) "$out/boehm_workloads" "$2" "$3" "$scale" 1 ;;
    boehm-nointerior) "$out/boehm_workloads" "$2" "$3" "$scale" 0 ;;
  esac
}

# The figure of each workload in the table, and the unit of its rows.
figure() {
  case $1 in
    trees) echo "trees" ;;
    binary-trees) echo "binary-trees, depth 16" ;;
    mixed-sizes) echo "mixed sizes 16 to 4096 bytes, half long-lived" ;;
    big-heap) echo "200 MB live heap churning 2 GB" ;;
    pointer-arrays) echo "arrays of 10^4 pointers rebuilt" ;;
    old-trees) echo "old-generation trees" ;;
    thread-trees) echo "trees from $2 threads" ;;
  esac
}

failed=0
sides=(kernel boehm boehm-nointerior)
for round in $(seq "$rounds"); do
  for run in trees binary-trees mixed-sizes big-heap pointer-arrays old-trees $(printf 'thread-trees:%s ' $thread_counts); do
    workload=${run%%:*} threads=1
    [[ $run == *:* ]] && threads=${run#*:}
    : >"$results"
    for k in 0 1 2; do
      s=${sides[$(((k + round) % 3))]}
      side "$s" "$workload" "$threads" >>"$results" || failed=1
    done
    cat "$results"
    awk -v figure="$(figure "$workload" "$threads")" -v pause=$([[ $workload == big-heap ]] && echo 1 || echo 0) '
      { v[$1 " " $3] = $4 }
      function rows(peer, suffix) {
        printf "round | %s, time%s | s | %.3f | %.3f\n", figure, suffix, v["kernel seconds"], v[peer " seconds"]
        printf "round | %s, peak heap%s | MB | %.2f | %.2f\n", figure, suffix,
          v["kernel peak-bytes"] / 1048576, v[peer " peak-bytes"] / 1048576
        if (pause) printf "round | %s, longest pause%s | ms | %.1f | %.1f\n", figure, suffix, v["kernel pause-ms"], v[peer " pause-ms"]
      }
      END {
        rows("boehm", "")
        rows("boehm-nointerior", " (peer: Boehm without interior pointers)")
        if (v["kernel failures"] != 0 || v["boehm failures"] != 0 || v["boehm-nointerior failures"] != 0) {
          print "a run failed its checks" > "/dev/stderr"
          exit 1
        }
      }' "$results" || failed=1
  done
done
exit $failed
