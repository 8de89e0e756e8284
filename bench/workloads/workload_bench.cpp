// The collector workloads inside the boot image: tree nodes and the mixed
// sizes from NewRec, pointer arrays and reals from NewArr, the heap's size
// as the kernel counts it (total: the bytes of its clusters), threads that
// the collector freezes and scans. BENCH_WORKLOAD names the workload,
// BENCH_THREADS and BENCH_SCALE give its threads and its share of the
// default size in percent. Prints the figures and ends the process.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "WorkloadBench_decl.h"
#include "abi/heap.h"
#include "boot/linked_module.h"
#include "heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "tests/support/kernel_thread.h"

extern "C" {
#include "workload.h"
}

namespace {

using namespace vt::kernel;

int32_t Descriptor(const vt::abi::RecordType& type) { return static_cast<int32_t>(reinterpret_cast<uint32_t>(&type)); }

const vt::abi::RecordType* const objectTypes[WORKLOAD_SIZES] = {
    &WorkloadBench_Obj16_rec_desc,   &WorkloadBench_Obj24_rec_desc,   &WorkloadBench_Obj32_rec_desc,
    &WorkloadBench_Obj48_rec_desc,   &WorkloadBench_Obj64_rec_desc,   &WorkloadBench_Obj96_rec_desc,
    &WorkloadBench_Obj128_rec_desc,  &WorkloadBench_Obj192_rec_desc,  &WorkloadBench_Obj256_rec_desc,
    &WorkloadBench_Obj384_rec_desc,  &WorkloadBench_Obj512_rec_desc,  &WorkloadBench_Obj768_rec_desc,
    &WorkloadBench_Obj1024_rec_desc, &WorkloadBench_Obj1536_rec_desc, &WorkloadBench_Obj2048_rec_desc,
    &WorkloadBench_Obj3072_rec_desc, &WorkloadBench_Obj4096_rec_desc,
};

tree_node* Node() { return reinterpret_cast<tree_node*>(Kernel_NewRec(Descriptor(WorkloadBench_Node_rec_desc))); }

sized_object* Object(int sizeIndex) { return reinterpret_cast<sized_object*>(Kernel_NewRec(Descriptor(*objectTypes[sizeIndex]))); }

// A one-dimensional array: the address of its header, which other objects
// hold; its length written as compiled code writes it.
void* Array(int32_t elemType, int32_t count) {
    auto* header = reinterpret_cast<vt::abi::ArrayHeader*>(Kernel_NewArr(elemType, count, 1));
    if (header) header->len[0] = count;
    return header;
}

pointer_array* Pointers(int32_t count) { return static_cast<pointer_array*>(Array(vt::abi::elemPtr, count)); }

double* Reals(int32_t count) {
    auto* header = static_cast<vt::abi::ArrayHeader*>(Array(vt::abi::elemReal64, count));
    return reinterpret_cast<double*>(header->first);
}

int64_t HeapBytes() { return total; }

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct ThreadWork {
    void (*body)(void*, int);
    void* arg;
    int index;
};

void RunKernelThreads(int n, void (*body)(void*, int), void* arg) {
    std::vector<std::unique_ptr<KernelThread>> threads;
    std::vector<ThreadWork> work(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        threads.push_back(std::make_unique<KernelThread>());
        work[static_cast<size_t>(i)] = {body, arg, i};
    }
    for (int i = 0; i < n; ++i)
        threads[static_cast<size_t>(i)]->Start(
            [](void* w) {
                auto* t = static_cast<ThreadWork*>(w);
                t->body(t->arg, t->index);
            },
            &work[static_cast<size_t>(i)]);
    for (auto& t : threads) t->Wait();
}

int EnvironmentNumber(const char* name, int byDefault) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : byDefault;
}

}  // namespace

VT_MODULE_BODY(WorkloadBench) {
    const bench_heap heap = {Node, Object, Pointers, static_cast<int32_t>(vt::abi::arrayHeaderSize(1)), Reals, HeapBytes, Seconds, RunKernelThreads};
    const char* name = std::getenv("BENCH_WORKLOAD");
    const workload_params params = {&heap, EnvironmentNumber("BENCH_THREADS", 1), EnvironmentNumber("BENCH_SCALE", 100)};
    Kernel_Quit(run_workload("kernel", name ? name : "", &params));
}
