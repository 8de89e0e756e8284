// The allocation benchmark inside the boot image: NewRec, the C runtime's
// malloc/free, five locked instructions with the clearing of the object, and
// locked instructions alone, from 1 to 16 threads, all in this process
// under the same conditions. With BENCH_ALLOC=fresh it runs only the fresh
// runs, in a process whose heap no recycled run has grown before.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/locks/gate.h"
#include "AllocBench_decl.h"
#include "heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/locks/locks.h"
#include "tests/support/kernel_thread.h"

extern "C" {
#include "driver.h"
#include "host.h"
}

namespace {

using namespace vt::kernel;

const vt::abi::RecordType* const types[BENCH_SIZE_CLASSES] = {
    &AllocBench_R16_rec_desc, &AllocBench_R32_rec_desc, &AllocBench_R48_rec_desc, &AllocBench_R64_rec_desc,
    &AllocBench_R80_rec_desc, &AllocBench_R96_rec_desc, &AllocBench_R112_rec_desc,
};

void* NewRecord(bench_lane*, int sizeClass) { return reinterpret_cast<void*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(types[sizeClass])))); }

// What a sweep does with a dead record: its block goes back to the list of its size.
void Sweep(void* obj) {
    FreeDesc* b = reinterpret_cast<FreeDesc*>(static_cast<uint32_t*>(obj) - 1);
    int32_t length = (reinterpret_cast<const vt::abi::RecordType*>(b->tag)->size + 19) / 16 * 16;
    ReturnBlock(b, length);
}

// One compare-and-exchange through the kernel's procedure variable, as the
// list lock makes it.
double NsPerCompareExchangeCall(const bench_host* host, long calls) {
    static volatile LONG word;
    double t0 = host->seconds();
    for (long i = 0; i < calls; ++i) InterlockedCompareExchange(&word, 0, 0);
    double t1 = host->seconds();
    return (t1 - t0) * 1e9 / static_cast<double>(calls);
}

template <class F>
double BestOf(int rounds, F ns) {
    double best = ns();
    for (int i = 1; i < rounds; ++i) best = std::min(best, ns());
    return best;
}

// The driver's threads are kernel threads: a collection that an allocation
// starts freezes them and scans their stacks, where their batches are.
void RunKernelThreads(int n, void (*body)(void*), void* arg) {
    std::vector<std::unique_ptr<KernelThread>> threads;
    for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<KernelThread>());
    for (auto& t : threads) t->Start(body, arg);
    for (auto& t : threads) t->Wait();
}

const bench_host kernelHost = {bench_host_of_platform.seconds, RunKernelThreads, bench_host_of_platform.yield};

void* Malloc(bench_lane*, int sizeClass) { return std::malloc(static_cast<size_t>(sizeClass + 1) * 16); }
void Free(void* p) { std::free(p); }

}  // namespace

int RunAllocBench() {
    long objects = 500000;
    if (const char* n = std::getenv("BENCH_OBJECTS")) objects = std::atol(n);
    int rounds = 5;
    if (const char* n = std::getenv("BENCH_ROUNDS")) rounds = std::atoi(n);
    const bench_host* host = &kernelHost;
    const bench_allocator recycled = {"NewRec", NewRecord, nullptr, Sweep};
    const bench_allocator fresh = {"NewRec", NewRecord, nullptr, nullptr};
    const bench_allocator crt = {"malloc", Malloc, Free, nullptr};

    const int threads[] = {1, 4, 8, 16};
    const char* mode = std::getenv("BENCH_ALLOC");
    if (mode && std::strcmp(mode, "fresh") == 0) {
        // The driver gives nothing back; the misses collect the batches
        // dropped before.
        for (int n : threads) std::printf("newrec-fresh %d %.3f\n", n, bench_ns_per_object(host, &fresh, n, objects, 1));
        std::fflush(stdout);
        return 0;
    }
    std::printf("locked-op 1 %.3f\n", bench_ns_per_locked_op(host, 1, BENCH_OWN_LINES, 20000000, rounds));
    for (int n : {4, 8}) {
        std::printf("locked-op-own %d %.3f\n", n, bench_ns_per_locked_op(host, n, BENCH_OWN_LINES, 20000000, rounds));
        std::printf("locked-op-line %d %.3f\n", n, bench_ns_per_locked_op(host, n, BENCH_ONE_LINE, 2000000, rounds));
        std::printf("locked-op-shared %d %.3f\n", n, bench_ns_per_locked_op(host, n, BENCH_ONE_WORD, 2000000, rounds));
    }
    std::printf("cmpxchg-call 1 %.3f\n", BestOf(rounds, [&] { return NsPerCompareExchangeCall(host, 20000000); }));
    std::printf("driver 1 %.3f\n", bench_ns_of_driver(host, objects, rounds));
    for (int n : threads) std::printf("five-locked-clear %d %.3f\n", n, bench_ns_per_object(host, &bench_five_locked_and_clear, n, objects, rounds));
    for (int n : threads) std::printf("newrec %d %.3f\n", n, bench_ns_per_object(host, &recycled, n, objects, rounds));
    for (int n : {1, 4, 8}) std::printf("malloc %d %.3f\n", n, bench_ns_per_object(host, &crt, n, objects, rounds));
    std::fflush(stdout);
    return 0;
}
