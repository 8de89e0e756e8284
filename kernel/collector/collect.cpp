// The collector's entries as the allocator calls them. The mark-and-sweep
// collector is not part of the kernel yet: until it is, nothing is ever
// reclaimed and the allocator's slow path always goes on to grow the heap.
#include "kernel/heap/heap.h"

namespace vt::kernel {

void FastCollect() {}

void Collect() {}

extern "C" void __stdcall Kernel_Collect() { Collect(); }

}  // namespace vt::kernel
