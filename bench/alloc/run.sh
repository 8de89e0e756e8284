#!/bin/bash
# Runs the allocation benchmark once and prints every figure and the ratios.
#   bench/alloc/run.sh [BUILD_DIR]
# NewRec, malloc/free and the locked instructions are measured in one
# process under Wine; GC_MALLOC runs the same driver built natively with
# gcc -m32, and so does a second copy of the five-locked-instruction peer.
# The fresh runs, with collection, have processes of their own on both
# sides: the image, and Boehm GC in its normal mode with and without
# interior pointers. The objects per thread come from BENCH_OBJECTS
# (500000). BENCH_ROUNDS rounds (5) of one measurement each, the five
# processes of a round in an order that turns with the round; each figure
# is the best of the rounds, and each round of NewRec against GC_MALLOC is
# printed in rows of bench/table.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
objects=${BENCH_OBJECTS:-500000}
rounds=${BENCH_ROUNDS:-5}
export BENCH_OBJECTS=$objects BENCH_ROUNDS=1

make -C "$root" BUILD="$build" build >/dev/null
out=$build/bench
mkdir -p "$out"
gcc -m32 -O2 -std=c11 -o "$out/boehm_alloc" "$here/driver.c" "$here/host_posix.c" "$here/boehm_main.c" -lgc -lpthread

results=$out/alloc_results.txt round=$out/alloc_round.txt
native() { "$out/boehm_alloc" "$objects" 1; }
. "$root/bench/counting.sh"
exe=$(bench_image "$build" bench/alloc/AllocBench.exe)
image() { "$root/scripts/wine-session.sh" "$build" "$root/scripts/wine-run.sh" "$exe" | tr -d '\r'; }
native_fresh() { "$out/boehm_alloc" "$objects" 1 fresh 1; }
native_fresh_nointerior() { "$out/boehm_alloc" "$objects" 1 fresh 0; }
image_fresh() { BENCH_ALLOC=fresh image; }
runs=(native image image_fresh native_fresh native_fresh_nointerior)
: >"$results"
for r in $(seq "$rounds"); do
  : >"$round"
  for k in 0 1 2 3 4; do "${runs[$(((k + r) % 5))]}" >>"$round"; done
  cat "$round" >>"$results"
  awk '
    { v[$1 " " $2] = $3 }
    END {
      for (n = 1; n <= 16; n *= 2) if (n != 2)
        printf "round | allocation, %d threads, recycled | ns per object of one thread | %.2f | %.2f\n", n, v["newrec " n], v["boehm " n]
      for (n = 1; n <= 16; n *= 2) if (n != 2) {
        printf "round | allocation, %d threads, fresh memory, with collection | ns per object of one thread | %.2f | %.2f\n",
          n, v["newrec-fresh " n], v["boehm-fresh " n]
        printf "round | allocation, %d threads, fresh memory, with collection (peer: Boehm without interior pointers) | ns per object of one thread | %.2f | %.2f\n",
          n, v["newrec-fresh " n], v["boehm-nointerior-fresh " n]
      }
      growth("boehm-fresh", "")
      growth("boehm-nointerior-fresh", " (peer: Boehm without interior pointers)")
    }
    function growth(peer, suffix) {
      if (v["newrec-fresh 1"] > 0 && v[peer " 1"] > 0)
        printf "round | allocation, fresh memory, with collection, growth from 1 to 16 threads%s | cost per object of one thread at 16 / at 1 | %.2f | %.2f\n",
          suffix, v["newrec-fresh 16"] / v["newrec-fresh 1"], v[peer " 16"] / v[peer " 1"]
    }' "$round"
done

echo "objects per thread: $objects, best of $rounds rounds"
awk '
  { k = $1 " " $2; if (!(k in v) || $3 < v[k]) v[k] = $3 }
  function row(n) {
    printf "%7d%10.1f%17.1f%13.1f%15.1f%23s%11.2f%13.2f\n", n, v["newrec " n], v["boehm " n],
      v["five-locked-clear " n], v["native-five-locked-clear " n], ("malloc " n) in v ? sprintf("%.1f", v["malloc " n]) : "-",
      v["newrec " n] / v["boehm " n], v["newrec " n] / v["five-locked-clear " n]
  }
  function fresh(n) {
    printf "%7d%10.1f%10.1f%17.1f%11.2f%19.2f\n", n, v["newrec-fresh " n], v["boehm-fresh " n], v["boehm-nointerior-fresh " n],
      v["newrec-fresh " n] / v["boehm-fresh " n], v["newrec-fresh " n] / v["boehm-nointerior-fresh " n]
  }
  function locked(n) {
    printf "%7d%10.2f%20.2f%10.2f%21.1f\n", n, v["locked-op-own " n], v["locked-op-line " n], v["locked-op-shared " n],
      v["locked-op-shared " n] / v["locked-op 1"]
  }
  END {
    v["locked-op-own 1"] = v["locked-op-line 1"] = v["locked-op-shared 1"] = v["locked-op 1"]
    print ""
    print "ns of wall time per object of one thread, all threads allocating at once"
    print "(GC_MALLOC and NewRec clear the object inside the timed part; malloc does not clear;"
    print " the peer is five uncontended locked instructions and the clearing of the object)"
    print "threads    NewRec  GC_MALLOC+clear   peer (Wine)  peer (native)  malloc+free, no clear  NewRec/GC  NewRec/peer"
    row(1); row(4); row(8); row(16)
    print ""
    print "fresh memory, with collection (GC_MALLOC: Boehm GC in its normal mode)"
    print "threads    NewRec GC_MALLOC  no interior ptrs  NewRec/GC  NewRec/no interior"
    fresh(1); fresh(4); fresh(8); fresh(16)
    print ""
    print "one locked instruction, ns per instruction of one thread (Wine; native: " v["native-locked-op 1"] ")"
    print "threads  own line  own word, one line  one word  one word / 1 thread"
    locked(1); locked(4); locked(8)
    printf "call through InterlockedCompareExchange / locked instruction: %.2f\n", v["cmpxchg-call 1"] / v["locked-op 1"]
    printf "driver alone (Wine / native): %.2f / %.2f ns per object\n", v["driver 1"], v["native-driver 1"]
  }' "$results"
