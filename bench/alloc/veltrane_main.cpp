// The allocation benchmark inside the boot image: NewRec from one and from
// four threads, the C runtime's malloc/free, and one locked instruction,
// all in this process under the same conditions.
#include <cstdio>
#include <cstdlib>

#include "gate.h"
#include "AllocBench_decl.h"
#include "heap/heap.h"
#include "heap_records.h"
#include "locks.h"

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

void* Malloc(int sizeClass) { return std::malloc(static_cast<size_t>(sizeClass + 1) * 16); }
void Free(void* p) { std::free(p); }

}  // namespace

int RunAllocBench() {
    long objects = 500000;
    if (const char* n = std::getenv("BENCH_OBJECTS")) objects = std::atol(n);
    const bench_host* host = &bench_host_of_platform;
    const bench_allocator recycled = {"NewRec", NewRecord, nullptr, Sweep};
    const bench_allocator fresh = {"NewRec", NewRecord, nullptr, nullptr};
    const bench_allocator crt = {"malloc", Malloc, Free, nullptr};

    std::printf("wine locked-op %.3f\n", bench_ns_per_locked_op(host, 20000000));
    std::printf("wine driver %.3f\n", bench_ns_of_driver(host, objects));
    std::printf("newrec 1 %.3f\n", bench_ns_per_object(host, &recycled, 1, objects));
    std::printf("newrec 4 %.3f\n", bench_ns_per_object(host, &recycled, 4, objects));
    std::printf("newrec-fresh 1 %.3f\n", bench_ns_per_object(host, &fresh, 1, objects));
    std::printf("newrec-fresh 4 %.3f\n", bench_ns_per_object(host, &fresh, 4, objects));
    std::printf("malloc 1 %.3f\n", bench_ns_per_object(host, &crt, 1, objects));
    std::printf("malloc 4 %.3f\n", bench_ns_per_object(host, &crt, 4, objects));
    std::fflush(stdout);
    return 0;
}
