// Details of record types laid out by hand, as a compiler lays out types
// whose field directories list fields that are not exported, and of a type
// with more detail fields than a type may declare.
#include <gtest/gtest.h>

#include "abi/directory.h"
#include "heap_fixture.h"
#include "kernel/traps/trap.h"
#include "kernel/meta/details.h"
#include "test_types.h"
#include "trap_catcher.h"

namespace vt::kernel {

namespace {

using abi::Visibility;

constexpr int maxFields = 40;

abi::PointerType notePtr{0, {}, abi::makeTypeId(0, 0, abi::TypeForm::pointer), {}};

// A record type of n fields of type Note at offsets 0, 4, ..., with its
// method table below the tag and its field directory.
struct HandType {
    int32_t tableEnd = abi::methodTableEnd;
    int32_t finalizer = 0;
    abi::RecordType t{};
    int32_t moreOffsets[maxFields + 2]{};
    struct {
        int32_t num;
        abi::ObjDesc obj[maxFields];
    } fields{};

    explicit HandType(int n, Visibility first = Visibility::exported) {
        notePtr.recordType.set(&KernelTests_Note_rec_desc);
        t.size = 4 * n;
        t.id = abi::makeTypeId(0, 0, abi::TypeForm::record);
        t.base[0].set(&t);
        t.fieldDir.set(reinterpret_cast<abi::Directory*>(&fields));
        int32_t* offsets = t.pointerOffsets;
        for (int i = 0; i < n; ++i) offsets[i] = 4 * i;
        offsets[n] = abi::pointerSentinel(n);
        offsets[n + 1] = abi::interfaceOffsetsEnd;
        fields.num = n;
        for (int i = 0; i < n; ++i)
            fields.obj[i] = abi::ObjDesc{0, 4 * i, abi::makeObjId(0, i == 0 ? first : Visibility::exported, abi::Mode::field),
                                         reinterpret_cast<uint32_t>(&notePtr)};
    }
    int32_t arg() { return static_cast<int32_t>(reinterpret_cast<uint32_t>(&t)); }
};

uint32_t Field(int32_t obj, int i) { return reinterpret_cast<uint32_t*>(obj)[i]; }

}  // namespace

TEST(Details, ThisVisibleDetailPassesOverAFieldThatIsNotExportedWhereThisDetailTakesTheFirst) {
    ScopedHeap h(false);
    HandType type(2, Visibility::hidden);
    tests::noteInits = 0;
    auto obj = reinterpret_cast<int32_t>(Kernel_NewRec(type.arg()));
    ASSERT_NE(obj, 0);
    ASSERT_EQ(tests::noteInits, 2);
    ASSERT_NE(Field(obj, 0), 0u);
    ASSERT_NE(Field(obj, 1), 0u);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(Field(obj, 0)), obj);
    auto* ptr = reinterpret_cast<abi::Type*>(&notePtr);
    EXPECT_EQ(reinterpret_cast<uint32_t>(Kernel_ThisDetail(reinterpret_cast<void*>(obj), ptr)), Field(obj, 0));
    EXPECT_EQ(reinterpret_cast<uint32_t>(Kernel_ThisVisibleDetail(reinterpret_cast<void*>(obj), ptr)), Field(obj, 1));
    // An array of such records is no such record: its first word is its header.
    auto arr = reinterpret_cast<int32_t>(Kernel_NewArr(type.arg(), 1, 1));
    ASSERT_NE(arr, 0);
    EXPECT_EQ(Kernel_ThisDetail(reinterpret_cast<void*>(arr), ptr), nullptr);
}

struct CountCase {
    int fields;
    bool accepted;
};

TEST(Details, ATypeWithMoreThan32DetailsOfItsOwnTraps135WithTheLocksAndTheGateGivenBackAndNoObjectMade) {
    for (CountCase c : {CountCase{32, true}, {33, false}}) {
        ScopedHeap h(false);
        HandType type(c.fields);
        tests::noteInits = 0;
        int32_t before = AllocatedSum();
        int32_t obj = 0;
        test::Caught caught = test::CatchTrap([&] { obj = reinterpret_cast<int32_t>(Kernel_NewRec(type.arg())); });
        EXPECT_EQ(heapCS.RecursionCount, 0) << c.fields;
        EXPECT_EQ(moduleCS.RecursionCount, 0) << c.fields;
        EXPECT_EQ(newGate, 0) << c.fields;
        EXPECT_EQ(GateCount(), 0) << c.fields;
        if (c.accepted) {
            ASSERT_FALSE(caught.trapped);
            ASSERT_NE(obj, 0);
            EXPECT_EQ(tests::noteInits, 32);
            EXPECT_EQ(reinterpret_cast<DetailDirectory*>(type.t.base[abi::maxExtensionLevel].value)->num, 32);
        } else {
            EXPECT_EQ(test::TrapNumber(caught), trap::indexOutOfRange);
            EXPECT_EQ(AllocatedSum(), before);
            EXPECT_EQ(tests::noteInits, 0);
            EXPECT_EQ(type.t.base[abi::maxExtensionLevel].value, abi::detailCache::notBuilt);
            // Rejected again, not taken for a type without details.
            EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_DetailsOf(reinterpret_cast<abi::Type*>(&type.t)); })),
                      trap::indexOutOfRange);
        }
    }
}

}  // namespace vt::kernel
