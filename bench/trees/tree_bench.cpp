// The tree workload inside the boot image: nodes from NewRec, the reals
// from NewArr, the heap's size as the kernel counts it (total: the bytes of
// its clusters). Prints the figures and ends the process.
#include <windows.h>

#include <cstdio>

#include "TreeBench_decl.h"
#include "boot/linked_module.h"
#include "heap/heap.h"
#include "abi/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"

extern "C" {
#include "trees.h"
}

namespace {

using namespace vt::kernel;

tree_node* Node() { return reinterpret_cast<tree_node*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(&TreeBench_Node_rec_desc)))); }

double* Reals(int32_t count) {
    auto* header = reinterpret_cast<vt::abi::ArrayHeader*>(Kernel_NewArr(vt::abi::elemReal64, count, 1));
    return reinterpret_cast<double*>(header->first);
}

int64_t HeapBytes() { return total; }

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

VT_MODULE_BODY(TreeBench) {
    const tree_heap heap = {Node, Reals, HeapBytes};
    double t0 = Seconds();
    tree_result r = tree_workload(&heap);
    double t1 = Seconds();
    std::printf("kernel seconds %.3f\nkernel peak-bytes %lld\nkernel nodes %lld\nkernel checks %d/%d\n", t1 - t0,
                static_cast<long long>(r.peak_bytes), static_cast<long long>(r.nodes), r.checks, r.trees);
    std::fflush(stdout);
    Kernel_Quit(r.checks == r.trees ? 0 : 1);
}
