#!/bin/bash
# Runs the allocation benchmark once and prints every figure and the ratios.
#   bench/alloc/run.sh [BUILD_DIR]
# NewRec, malloc/free and the locked instruction are measured in one
# process under Wine; GC_MALLOC runs the same driver built natively with
# gcc -m32. The objects per thread come from BENCH_OBJECTS (500000); each
# figure but the fresh-memory ones is the best of BENCH_ROUNDS rounds (5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
objects=${BENCH_OBJECTS:-500000}
rounds=${BENCH_ROUNDS:-5}
export BENCH_OBJECTS=$objects BENCH_ROUNDS=$rounds

make -C "$root" BUILD="$build" build >/dev/null
out=$build/bench
mkdir -p "$out"
gcc -m32 -O2 -std=c11 -o "$out/boehm_alloc" "$here/driver.c" "$here/host_posix.c" "$here/boehm_main.c" -lgc -lpthread

results=$out/alloc_results.txt
"$out/boehm_alloc" "$objects" "$rounds" >"$results"
"$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$build/target/bench/alloc/AllocBench.exe" | tr -d '\r' >>"$results"

echo "objects per thread: $objects, best of $rounds rounds (ns per object, per instruction or per group)"
cat "$results"
awk '
  { v[$1 " " $2] = $3 }
  function ratio(label, a, b) { printf "%-58s %.2f\n", label, v[a] / v[b] }
  END {
    v["five locked"] = 5 * v["wine locked-op"]
    v["newrec net 1"] = v["newrec 1"] - v["wine driver"]
    v["newrec net 4"] = v["newrec 4"] - v["wine driver"]
    print ""
    ratio("five locked instructions on five lines / five locked instructions", "wine five-locked-lines", "five locked")
    ratio("call through InterlockedCompareExchange / locked instruction", "wine cmpxchg-call", "wine locked-op")
    ratio("locked instruction, 4 threads on one word / 1 thread", "wine shared-locked-op-4", "wine locked-op")
    ratio("NewRec 1 thread / five locked instructions", "newrec 1", "five locked")
    ratio("NewRec 1 thread less the driver / five locked instructions", "newrec net 1", "five locked")
    ratio("NewRec 4 threads / five locked instructions", "newrec 4", "five locked")
    ratio("NewRec 4 threads less the driver / five locked instructions", "newrec net 4", "five locked")
    ratio("NewRec / GC_MALLOC, 1 thread", "newrec 1", "boehm 1")
    ratio("NewRec / GC_MALLOC, 4 threads", "newrec 4", "boehm 4")
    ratio("NewRec / GC_MALLOC, fresh memory, 1 thread", "newrec-fresh 1", "boehm-fresh 1")
    ratio("NewRec / GC_MALLOC, fresh memory, 4 threads", "newrec-fresh 4", "boehm-fresh 4")
    ratio("NewRec / malloc+free, 1 thread", "newrec 1", "malloc 1")
    ratio("NewRec / malloc+free, 4 threads", "newrec 4", "malloc 4")
  }' "$results"
