// NewRec and NewArr: tags, array headers, finalizer registration, detail
// state and failure.
#include <gtest/gtest.h>

#include "abi/heap.h"
#include "heap_fixture.h"
#include "tests/support/kernel_thread.h"
#include "test_types.h"

namespace vt::kernel {

namespace {

// The tag is the word directly in front of the object, so the block itself starts at obj - 4.
uint32_t TagOf(int32_t obj) { return reinterpret_cast<uint32_t*>(obj)[-1]; }
// The detail state shares the base type table: it is the slot behind the last possible extension
// level.
uint32_t DetailState(const abi::RecordType& t) { return t.base[abi::maxExtensionLevel].value; }
int FinalizerCount() {
    int n = 0;
    for (FList l = Kernel_finalizers; l; l = l->next) ++n;
    return n;
}
// The block length rule, as the collector walks a cluster.
int32_t BlockLength(int32_t obj) {
    // The tag's flag bits must be masked off before it can serve as a type address. For an array,
    // last is the address of the last element, so the distance to it plus one element size is the
    // object's length. Three interface pointers give 4 + 24 = 28; with 4 for the tag that is 32,
    // already a multiple of 16.
    uint32_t tag = TagOf(obj);
    int32_t s = reinterpret_cast<const abi::Type*>(tag & ~abi::tagBit::flags)->size;
    if (tag & abi::tagBit::array) s += static_cast<int32_t>(reinterpret_cast<abi::ArrayHeader*>(obj)->last - static_cast<uint32_t>(obj));
    return (s + 4 + 15) / 16 * 16;
}

}  // namespace

TEST(NewRec, RecordWithoutFinalizerIsTaggedClearedAndNotRegistered) {
    ScopedHeap h(false);
    auto obj = reinterpret_cast<int32_t>(Kernel_NewRec(tests::TypeArg(KernelTests_Plain_rec_desc)));
    ASSERT_NE(obj, 0);
    // Objects lie on 16-byte boundaries, and so their tags lie 4 bytes before one.
    EXPECT_EQ(obj % 16, 0);
    // The tag is the bare descriptor address: a new record has no flag bits set.
    EXPECT_EQ(TagOf(obj), Address(&KernelTests_Plain_rec_desc));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reinterpret_cast<int32_t*>(obj)[i], 0);
    EXPECT_EQ(BlockLength(obj), 32);
    EXPECT_EQ(Kernel_finalizers, nullptr);
    EXPECT_EQ(DetailState(KernelTests_Plain_rec_desc), abi::detailCache::none);
    EXPECT_EQ(GateCount(), 0);
    EXPECT_EQ(newGate, 0);
}

TEST(NewRec, FirstAllocationOfATypeRecordsItsDetailStateWithTheGateClosedAndOpenedAgain) {
    ScopedHeap h(false);
    // This is the live slot in the descriptor. Setting it back to notBuilt makes the type look as
    // if it had never been allocated, whichever tests ran before.
    abi::Adr<abi::RecordType>& cache = KernelTests_Plain_rec_desc.base[abi::maxExtensionLevel];
    cache.value = abi::detailCache::notBuilt;
    // The owner serves as a probe: closing the gate stores the thread's id, and opening it does
    // not clear the id. If it is still 0 after an allocation, the gate was not closed.
    newGateOwner = 0;
    ASSERT_NE(Kernel_NewRec(tests::TypeArg(KernelTests_Plain_rec_desc)), nullptr);
    EXPECT_EQ(cache.value, abi::detailCache::none);
    EXPECT_EQ(newGateOwner, GetCurrentThreadId());
    EXPECT_EQ(newGate, 0);
    EXPECT_EQ(GateCount(), 0);
    // Known from now on: the next allocation does not close the gate.
    newGateOwner = 0;
    ASSERT_NE(Kernel_NewRec(tests::TypeArg(KernelTests_Plain_rec_desc)), nullptr);
    EXPECT_EQ(newGateOwner, 0u);
}

struct RegistrationCase {
    const abi::RecordType* type;
    bool interfacePointers;
};

TEST(NewRec, FinalizerOrInterfacePointersRegisterTheRecord) {
    for (RegistrationCase c : {RegistrationCase{&KernelTests_Finalized_rec_desc, false},
                               {&KernelTests_Plain_rec_desc, true},
                               {&KernelTests_Holder_rec_desc, true}}) {
        ScopedHeap h(false);
        // Descriptor addresses leave bit 0 free, and the caller sets it in the argument to
        // announce interface pointers. The tag checked below must not contain that bit.
        auto obj = reinterpret_cast<int32_t>(Kernel_NewRec(tests::TypeArg(*c.type) + (c.interfacePointers ? 1 : 0)));
        ASSERT_NE(obj, 0);
        EXPECT_EQ(TagOf(obj), Address(c.type));
        ASSERT_EQ(FinalizerCount(), 1);
        FList l = Kernel_finalizers;
        // An entry refers to the block, that is the address of the tag, and not to the object.
        EXPECT_EQ(l->blk, static_cast<uint32_t>(obj) - 4);
        // The mark follows the argument's bit and not the descriptor: Plain is registered with it
        // although the same type is not registered without the bit.
        EXPECT_EQ(l->iptr, c.interfacePointers);
        EXPECT_FALSE(l->aiptr);
        // The list entry is itself a heap object with its own tag, so registering takes a second
        // allocation, and the detail state of the entry's type gets settled too.
        EXPECT_EQ(TagOf(reinterpret_cast<int32_t>(l)), Address(&Kernel_FList_rec_desc));
        EXPECT_EQ(DetailState(Kernel_FList_rec_desc), abi::detailCache::none);
    }
}

TEST(NewRec, NoMemoryReturnsZeroAndLeavesNothingBehind) {
    ScopedHeap h(false);
    int32_t before = AllocatedSum();
    EXPECT_EQ(Kernel_NewRec(tests::TypeArg(KernelTests_Huge_rec_desc)), nullptr);
    EXPECT_EQ(Kernel_finalizers, nullptr);
    EXPECT_EQ(AllocatedSum(), before);
    EXPECT_EQ(GateCount(), 0);
    // The finalizer entry taken for it went back to the free lists.
    FreeDesc* entryBlock = free[0].value;
    ASSERT_NE(entryBlock, sentinel);
    // The same block is handed out again for an entry. The list gives block addresses and NewRec
    // gives object addresses, hence the + 4.
    EXPECT_EQ(reinterpret_cast<int32_t>(Kernel_NewRec(tests::TypeArg(Kernel_FList_rec_desc))), static_cast<int32_t>(Address(entryBlock)) + 4);
}

namespace {

// One per thread: only its own thread writes failed, and the test reads it after that thread has
// ended, so no lock is needed.
struct Pusher {
    int count = 20000;
    int failed = 0;
};

// Runs in a kernel thread: a collection that another thread's allocation
// starts freezes it and finds the entry it holds before registering it.
void PushFinalized(void* arg) {
    auto* p = static_cast<Pusher*>(arg);
    for (int i = 0; i < p->count; ++i)
        if (!Kernel_NewRec(tests::TypeArg(KernelTests_Finalized_rec_desc))) ++p->failed;
}

}  // namespace

// If two threads read the same list head and both stored their entry in front of it, one entry
// would be lost. Four threads with 20000 records each must leave exactly 80000 entries.
TEST(NewRec, ConcurrentRegistrationsLoseNoEntry) {
    ScopedHeap h(false);
    constexpr int threads = 4;
    Pusher pushers[threads];
    KernelThread workers[threads];
    for (int i = 0; i < threads; ++i) workers[i].Start(PushFinalized, &pushers[i]);
    // Each thread must have ended before the list is walked, because the walk takes no lock.
    for (KernelThread& w : workers) ASSERT_TRUE(w.WaitFor(60000));
    for (const Pusher& p : pushers) EXPECT_EQ(p.failed, 0);
    int n = 0;
    // blk + 4 is the object, so TagOf reads the tag of the registered record. An entry linked in
    // before its blk was set would fail here.
    for (FList l = Kernel_finalizers; l; l = l->next, ++n)
        ASSERT_EQ(TagOf(static_cast<int32_t>(l->blk) + 4), Address(&KernelTests_Finalized_rec_desc));
    EXPECT_EQ(n, threads * pushers[0].count);
}

TEST(NewArr, InterfacePointerArrayOfThreeIsRegistered) {
    ScopedHeap h(false);
    auto obj = reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemIntPtr, 3, 1));
    ASSERT_NE(obj, 0);
    EXPECT_EQ(obj % 16, 0);
    EXPECT_EQ(TagOf(obj), Address(&Kernel_IntPtrType_desc) + abi::tagBit::array);
    auto* header = reinterpret_cast<abi::ArrayHeader*>(obj);
    // The header takes 12 fixed bytes and 4 for each dimension: 16 with one dimension, 20 with two
    // as in the next test.
    EXPECT_EQ(header->first, static_cast<uint32_t>(obj) + 16);
    // last points at the third element, not behind it: two steps of 4 bytes.
    EXPECT_EQ(header->last - header->first, 8u);
    EXPECT_EQ(header->actual, 0u);
    EXPECT_EQ(BlockLength(obj), 32);
    ASSERT_EQ(FinalizerCount(), 1);
    EXPECT_EQ(Kernel_finalizers->blk, static_cast<uint32_t>(obj) - 4);
    // An array sets aiptr and leaves iptr clear; a record with interface pointers does the
    // opposite.
    EXPECT_TRUE(Kernel_finalizers->aiptr);
    EXPECT_FALSE(Kernel_finalizers->iptr);
    // The next block starts right behind its 32 bytes.
    EXPECT_EQ(reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemInt8, 1, 0)), obj + 32);
}

struct ElementCase {
    int32_t code;
    const abi::RecordType* descriptor;
    int32_t size;
};

TEST(NewArr, ElementCodesMapToTheKernelsElementDescriptors) {
    const ElementCase cases[] = {
        {abi::elemPtr, &Kernel_PtrType_desc, 4},         {abi::elemChar8, &Kernel_Char8Type_desc, 1},
        {abi::elemInt16, &Kernel_Int16Type_desc, 2},     {abi::elemInt8, &Kernel_Int8Type_desc, 1},
        {abi::elemInt32, &Kernel_Int32Type_desc, 4},     {abi::elemBool, &Kernel_BoolType_desc, 1},
        {abi::elemSet, &Kernel_SetType_desc, 4},         {abi::elemReal32, &Kernel_Real32Type_desc, 4},
        {abi::elemReal64, &Kernel_Real64Type_desc, 8},   {abi::elemChar16, &Kernel_Char16Type_desc, 2},
        {abi::elemInt64, &Kernel_Int64Type_desc, 8},     {abi::elemProc, &Kernel_ProcType_desc, 4},
        {abi::elemUPtr, &Kernel_UPtrType_desc, 4},
    };
    ScopedHeap h(false);
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Checked against a written number, because the expected value of last below is computed
        // from the same size.
        EXPECT_EQ(c.descriptor->size, c.size);
        auto obj = reinterpret_cast<int32_t>(Kernel_NewArr(c.code, 5, 2));
        ASSERT_NE(obj, 0);
        EXPECT_EQ(TagOf(obj), Address(c.descriptor) + abi::tagBit::array);
        auto* header = reinterpret_cast<abi::ArrayHeader*>(obj);
        EXPECT_EQ(header->first, static_cast<uint32_t>(obj) + 20);
        // Five elements put the last one four sizes behind the first: 32 bytes for Int64, 4 for
        // Char8.
        EXPECT_EQ(header->last, header->first + 4u * static_cast<uint32_t>(c.size));
    }
    EXPECT_EQ(Kernel_finalizers, nullptr);
    // Only the pointer element is traced; only the interface-pointer element holds an interface pointer.
    EXPECT_EQ(Kernel_PtrType_desc.pointerOffsets[0], 0);
    // The end mark depends on the number of offsets in front of it: one for the pointer element,
    // none for the interface-pointer element.
    EXPECT_EQ(Kernel_PtrType_desc.pointerOffsets[1], abi::pointerSentinel(1));
    EXPECT_EQ(Kernel_IntPtrType_desc.pointerOffsets[0], abi::pointerSentinel(0));
    EXPECT_EQ(Kernel_IntPtrType_desc.pointerOffsets[1], 0);
    EXPECT_EQ(Kernel_Int32Type_desc.pointerOffsets[1], abi::interfaceOffsetsEnd);
}

TEST(NewArr, ZeroElementsEndBeforeTheFirst) {
    ScopedHeap h(false);
    auto obj = reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemInt32, 0, 1));
    ASSERT_NE(obj, 0);
    auto* header = reinterpret_cast<abi::ArrayHeader*>(obj);
    // The rule that last is the address of the last element gives one element before first when
    // there are none. The block length still works out: 4 + 12 + 4 = 20, rounded up to 32.
    EXPECT_EQ(header->last, header->first - 4);
    EXPECT_EQ(BlockLength(obj), 32);
    EXPECT_EQ(Kernel_finalizers, nullptr);
}

TEST(NewArr, RecordElementsAreRegisteredOnlyForInterfacePointers) {
    ScopedHeap h(false);
    // The element type has a finalizer, yet no entry is made: for arrays only the
    // interface-pointer bit counts.
    auto finalized = reinterpret_cast<int32_t>(Kernel_NewArr(tests::TypeArg(KernelTests_Finalized_rec_desc), 4, 1));
    ASSERT_NE(finalized, 0);
    EXPECT_EQ(TagOf(finalized), Address(&KernelTests_Finalized_rec_desc) + abi::tagBit::array);
    EXPECT_EQ(Kernel_finalizers, nullptr);
    auto holders = reinterpret_cast<int32_t>(Kernel_NewArr(tests::TypeArg(KernelTests_Holder_rec_desc) + 1, 2, 1));
    ASSERT_NE(holders, 0);
    EXPECT_EQ(TagOf(holders), Address(&KernelTests_Holder_rec_desc) + abi::tagBit::array);
    auto* header = reinterpret_cast<abi::ArrayHeader*>(holders);
    // Two elements lie 12 bytes apart, so an element of Holder takes 12 bytes.
    EXPECT_EQ(header->last - header->first, 12u);
    ASSERT_EQ(FinalizerCount(), 1);
    EXPECT_TRUE(Kernel_finalizers->aiptr);
    EXPECT_EQ(Kernel_finalizers->blk, static_cast<uint32_t>(holders) - 4);
}

// The byte counts do not fit a signed 32-bit number: 0x20000000 * 4 is 0x80000000, and 0x7FFFFFFF
// * 8 needs more than 32 bits. Cut to 32 bits, the second would be -8, so the size must be checked
// before it is used.
TEST(NewArr, SizeBeyondAnyHeapReturnsZero) {
    ScopedHeap h(false);
    int32_t before = AllocatedSum();
    EXPECT_EQ(Kernel_NewArr(abi::elemIntPtr, 0x20000000, 1), nullptr);
    EXPECT_EQ(Kernel_NewArr(abi::elemInt64, 0x7FFFFFFF, 1), nullptr);
    // The first call asks for interface pointers, which would need a list entry, so a failed array
    // must leave none behind.
    EXPECT_EQ(Kernel_finalizers, nullptr);
    EXPECT_EQ(AllocatedSum(), before);
    EXPECT_EQ(GateCount(), 0);
}

}  // namespace vt::kernel
