// The allocation benchmark inside the boot image: NewRec from one and from
// four threads, the C runtime's malloc/free, and one locked instruction,
// all in this process under the same conditions.
#include <cstdio>
#include <cstdlib>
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

void* NewRecord(int sizeClass) { return reinterpret_cast<void*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(types[sizeClass])))); }

// What a sweep does with a dead record: its block goes back to the list of its size.
void Sweep(void* obj) {
    FreeDesc* b = reinterpret_cast<FreeDesc*>(static_cast<uint32_t*>(obj) - 1);
    int32_t length = (reinterpret_cast<const vt::abi::RecordType*>(b->tag)->size + 19) / 16 * 16;
    PassGate();
    Insert(b, length);
    InterlockedExchangeAdd(&allocated, -length);
    LeaveGate();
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

// The driver's threads are kernel threads: a collection that an allocation
// starts freezes them and scans their stacks, where their batches are.
void RunKernelThreads(int n, void (*body)(void*), void* arg) {
    std::vector<std::unique_ptr<KernelThread>> threads;
    for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<KernelThread>());
    for (auto& t : threads) t->Start(body, arg);
    for (auto& t : threads) t->Wait();
}

const bench_host kernelHost = {bench_host_of_platform.seconds, RunKernelThreads};

void* Malloc(int sizeClass) { return std::malloc(static_cast<size_t>(sizeClass + 1) * 16); }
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

    std::printf("wine locked-op %.3f\n", bench_best_ns(host, bench_ns_per_locked_op, 20000000, rounds));
    std::printf("wine five-locked-lines %.3f\n", bench_best_ns(host, bench_ns_per_five_locked_lines, 4000000, rounds));
    std::printf("wine cmpxchg-call %.3f\n", bench_best_ns(host, NsPerCompareExchangeCall, 20000000, rounds));
    std::printf("wine shared-locked-op-4 %.3f\n", bench_ns_per_shared_locked_op(host, 4, 5000000));
    std::printf("wine driver %.3f\n", bench_ns_of_driver(host, objects, rounds));
    std::printf("newrec 1 %.3f\n", bench_ns_per_object(host, &recycled, 1, objects, rounds));
    std::printf("newrec 4 %.3f\n", bench_ns_per_object(host, &recycled, 4, objects, rounds));
    std::printf("newrec-fresh 1 %.3f\n", bench_ns_per_object(host, &fresh, 1, objects, 1));
    std::printf("newrec-fresh 4 %.3f\n", bench_ns_per_object(host, &fresh, 4, objects, 1));
    std::printf("malloc 1 %.3f\n", bench_ns_per_object(host, &crt, 1, objects, rounds));
    std::printf("malloc 4 %.3f\n", bench_ns_per_object(host, &crt, 4, objects, rounds));
    std::fflush(stdout);
    return 0;
}
