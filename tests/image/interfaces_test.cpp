// Reference counts of interface records and the release of interface
// pointers held by records, arrays and module globals.
#include <gtest/gtest.h>

#include "abi/heap.h"
#include "heap_fixture.h"
#include "test_types.h"

namespace vt::kernel {

namespace {

// A COM object that counts the calls of its AddRef and Release.
struct FakeCom {
    // Must stay first: a COM call reads the table's address from the object's first word.
    const void* const* vtbl;
    int addRefs = 0;
    int releases = 0;
};

ULONG __stdcall FakeQuery(FakeCom*) { return 0; }
// The result is the number of calls so far, not a reference count.
ULONG __stdcall FakeAddRef(FakeCom* self) { return static_cast<ULONG>(++self->addRefs); }
ULONG __stdcall FakeRelease(FakeCom* self) { return static_cast<ULONG>(++self->releases); }
// In the order of IUnknown: QueryInterface, AddRef, Release.
const void* const fakeVtbl[] = {reinterpret_cast<const void*>(&FakeQuery), reinterpret_cast<const void*>(&FakeAddRef),
                                reinterpret_cast<const void*>(&FakeRelease)};

struct Fakes {
    FakeCom com[4];
    Fakes() {
        for (FakeCom& c : com) c.vtbl = fakeVtbl;
    }
    uint32_t operator[](int i) { return Address(&com[i]); }
};

Interface NewCounted() {
    return reinterpret_cast<Interface>(Kernel_NewRec(tests::TypeArg(KernelTests_Counted_rec_desc) + 1));
}

// Three words: p is a traced pointer, i and j are interface pointers. The finalizers must tell
// them apart.
struct HolderRec {
    uint32_t p, i, j;
};

}  // namespace

// A new record starts with a count of 0, so the first AddRef gives 1. While unk is set, a call
// changes the record's own count and also reaches the aggregate.
TEST(Interfaces, AddRefAndReleaseCountAndPassOnToTheAggregate) {
    ScopedHeap h(false);
    Fakes fakes;
    Interface p = NewCounted();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Kernel_AddRef(p), 1);
    p->unk = fakes[0];
    EXPECT_EQ(Kernel_AddRef(p), 2);
    EXPECT_EQ(fakes.com[0].addRefs, 1);
    EXPECT_EQ(Kernel_Release(p), 1);
    EXPECT_EQ(fakes.com[0].releases, 1);
    // Detached first, so the last release concerns only the record's own count.
    p->unk = 0;
    EXPECT_EQ(Kernel_Release(p), 0);
}

TEST(Interfaces, Release2CallsSlotOneOnlyOnTheLastReference) {
    ScopedHeap h(false);
    Interface p = NewCounted();
    ASSERT_NE(p, nullptr);
    // Set directly, so the first Release2 leaves 1 and the second reaches 0.
    p->ref = 2;
    // A global shared between tests, so it is reset before counting.
    tests::lastReleaseCalls = 0;
    EXPECT_EQ(Kernel_Release2(p), 1);
    EXPECT_EQ(tests::lastReleaseCalls, 0);
    EXPECT_EQ(Kernel_Release2(p), 0);
    EXPECT_EQ(tests::lastReleaseCalls, 1);
    EXPECT_EQ(tests::lastReleaseReceiver, p);
}

TEST(Interfaces, RecFinalizerReleasesOnlyTheInterfacePointers) {
    ScopedHeap h(false);
    Fakes fakes;
    auto* r = reinterpret_cast<HolderRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_Holder_rec_desc) + 1));
    ASSERT_NE(r, nullptr);
    r->p = fakes[0];
    r->i = fakes[1];
    // A nil interface pointer must be passed over, not called through.
    r->j = 0;
    RecFinalizer(Address(r));
    EXPECT_EQ(r->p, fakes[0]);
    EXPECT_EQ(fakes.com[0].releases, 0);
    EXPECT_EQ(r->i, 0u);
    EXPECT_EQ(fakes.com[1].releases, 1);
    // The first run cleared i, so a second finds nothing to release and the count stays at 1.
    RecFinalizer(Address(r));
    EXPECT_EQ(fakes.com[1].releases, 1);
}

TEST(Interfaces, ArrFinalizerReleasesEveryElement) {
    ScopedHeap h(false);
    Fakes fakes;
    auto arr = reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemIntPtr, 3, 1));
    ASSERT_NE(arr, 0);
    // The header's first field holds the address of the first element.
    auto* elems = reinterpret_cast<uint32_t*>(reinterpret_cast<abi::ArrayHeader*>(arr)->first);
    for (int i = 0; i < 3; ++i) elems[i] = fakes[i];
    ArrFinalizer(static_cast<uint32_t>(arr));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fakes.com[i].releases, 1) << i;
        EXPECT_EQ(elems[i], 0u) << i;
    }

    auto holders = reinterpret_cast<int32_t>(Kernel_NewArr(tests::TypeArg(KernelTests_Holder_rec_desc) + 1, 2, 1));
    ASSERT_NE(holders, 0);
    auto* h2 = reinterpret_cast<HolderRec*>(reinterpret_cast<abi::ArrayHeader*>(holders)->first);
    // The fakes keep their counts from the array above. Elements 0 to 2 were released once there
    // and are released once more here, through i of the first record and i and j of the second,
    // which makes 2 each. fakes[3] sits in p and stays at 0.
    h2[0] = {fakes[3], fakes[0], 0};
    h2[1] = {0, fakes[1], fakes[2]};
    ArrFinalizer(static_cast<uint32_t>(holders));
    EXPECT_EQ(fakes.com[3].releases, 0);  // a traced pointer, not an interface
    EXPECT_EQ(fakes.com[0].releases, 2);
    EXPECT_EQ(fakes.com[1].releases, 2);
    EXPECT_EQ(fakes.com[2].releases, 2);
}

TEST(Interfaces, ArrFinalizerVisitsNoElementOfAnEmptyArray) {
    ScopedHeap h(false);
    Fakes fakes;
    auto arr = reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemIntPtr, 0, 1));
    ASSERT_NE(arr, 0);
    // The word at first lies inside the block but outside the array.
    *reinterpret_cast<uint32_t*>(reinterpret_cast<abi::ArrayHeader*>(arr)->first) = fakes[0];
    // A loop that handled an element before testing the length would release fakes[0] here.
    ArrFinalizer(static_cast<uint32_t>(arr));
    EXPECT_EQ(fakes.com[0].releases, 0);
}

TEST(Interfaces, ReleaseIPtrsReleasesAModulesGlobalsOnce) {
    Fakes fakes;
    uint32_t globals[4] = {fakes[0], fakes[1], fakes[2], fakes[3]};
    // Two traced globals, then two interface-pointer globals.
    const int32_t pointerTable[] = {0, 4, 8, 12, -1};
    // Built by hand on the stack. The table holds byte offsets from varOrigin and ends with -1;
    // pointerCount says that the first two are traced, so the interface pointers are those at
    // offsets 8 and 12.
    abi::Module mod{};
    // The other bits are set to show that the call clears globalIPtrs and leaves the rest as they
    // were.
    mod.flags = abi::moduleFlag::globalIPtrs | 0x7D;
    mod.pointerCount = 2;
    mod.pointerTable.value = Address(pointerTable);
    mod.varOrigin = Address(globals);
    ReleaseIPtrs(&mod);
    EXPECT_EQ(mod.flags, 0x7Du);
    EXPECT_EQ(globals[0], fakes[0]);
    EXPECT_EQ(globals[1], fakes[1]);
    EXPECT_EQ(globals[2], 0u);
    EXPECT_EQ(globals[3], 0u);
    EXPECT_EQ(fakes.com[2].releases, 1);
    EXPECT_EQ(fakes.com[3].releases, 1);
    // The flag is now clear, so the second call must return without touching the global, even
    // though it holds a pointer again.
    globals[2] = fakes[2];
    ReleaseIPtrs(&mod);
    EXPECT_EQ(globals[2], fakes[2]);
    EXPECT_EQ(fakes.com[2].releases, 1);
    EXPECT_EQ(fakes.com[0].releases + fakes.com[1].releases, 0);
}

}  // namespace vt::kernel
