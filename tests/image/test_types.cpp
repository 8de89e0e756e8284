// The methods of the record types that KernelTests declares.
#include "test_types.h"

#include "kernel/traps/trap.h"

// A global outside the heap, so a Noted whose finalizer stores itself here is referred to again
// after it was finalized; ForgetNoted drops that reference.
vt::decl::KernelTests::Noted KernelTests_rescued;

namespace vt::tests {

volatile LONG notedCount;
int32_t notedLog[notedLogSize];

// Entries of notedLog are not erased: they count only below notedCount, so a reader must stop at
// that count, and at notedLogSize when more finalizers ran.
void ForgetNoted() {
    notedCount = 0;
    KernelTests_rescued = nullptr;
}

int lastReleaseCalls;
kernel::Interface lastReleaseReceiver;
int noteInits;

// The methods below reach the fields through the C++ struct, so its size and offsets must equal
// those declared for KernelTests.
static_assert(sizeof(CountingReducerRec) == decl::KernelTests::CountingReducer_rec_size);
static_assert(offsetof(CountingReducerRec, calls) == decl::KernelTests::CountingReducer_rec_calls);
// A TrappingReducer is laid out as a CountingReducer.
static_assert(decl::KernelTests::TrappingReducer_rec_size == decl::KernelTests::CountingReducer_rec_size &&
              decl::KernelTests::TrappingReducer_rec_calls == decl::KernelTests::CountingReducer_rec_calls &&
              decl::KernelTests::TrappingReducer_rec_full == decl::KernelTests::CountingReducer_rec_full);

}  // namespace vt::tests

extern "C" void __stdcall KernelTests_Finalized_FINALIZE(vt::decl::KernelTests::Finalized) {}
extern "C" void __stdcall KernelTests_Huge_FINALIZE(vt::decl::KernelTests::Huge) {}

extern "C" void __stdcall KernelTests_Counted_LastRelease(vt::kernel::Interface self) {
    ++vt::tests::lastReleaseCalls;
    vt::tests::lastReleaseReceiver = self;
}

extern "C" void __stdcall KernelTests_CountingReducer_Reduce(vt::tests::CountingReducerRec* self, bool full) {
    ++self->calls;
    self->full = full;
}

// Counts the call, then halts with 33.
extern "C" void __stdcall KernelTests_TrappingReducer_Reduce(vt::tests::CountingReducerRec* self, bool full) {
    KernelTests_CountingReducer_Reduce(self, full);
    vt::kernel::Trap<33>();
}

extern "C" void __stdcall KernelTests_Noted_FINALIZE(vt::tests::NotedRec* self) {
    // The interlocked result less one is a slot of this call alone: the first call after
    // ForgetNoted gets 0, the second 1, even when finalizers run in two threads.
    LONG i = InterlockedIncrement(&vt::tests::notedCount) - 1;
    if (i < vt::tests::notedLogSize) vt::tests::notedLog[i] = self->id;
    if (self->action == vt::tests::noted::rescue) KernelTests_rescued = self;
    // Last, so that a finalizer that halts has already left its id in the log.
    if (self->action == vt::tests::noted::halt) vt::kernel::Trap<34>();
}

extern "C" void __stdcall KernelTests_Note_Init(vt::decl::KernelTests::Note self, void* obj) {
    ++vt::tests::noteInits;
    *reinterpret_cast<void**>(self) = obj;
}
