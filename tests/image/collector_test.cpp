// The collector in the kernel's own view: roots, marking, the sweep and the
// release of clusters, each in a heap of the test's own. Objects that must
// die are made in frames that have returned and are remembered only
// complemented; what must live is held where compiled code would hold it.
#include <gtest/gtest.h>

#include <algorithm>

#include "collector_fixture.h"
#include "import_patch.h"
#include "kernel/locks/lock_order.h"
#include "test_types.h"

namespace vt::kernel {

namespace {

using tests::NodeRec;
using tests::NewNode;

struct Pair {
    Hidden x, y;
};

// Two nodes that point at each other and at nothing else.
[[gnu::noinline]] Pair MakeCycle() {
    NodeRec* x = NewNode();
    NodeRec* y = NewNode();
    x->a = y;
    y->a = x;
    return {Hidden(x), Hidden(y)};
}

// Objects allocated and dropped at once.
[[gnu::noinline]] std::vector<Hidden> MakeGarbage(int n) {
    std::vector<Hidden> made;
    for (int i = 0; i < n; ++i) made.emplace_back(NewNode());
    return made;
}

// A block taken and dropped: after a collection the heap has room for
// bytes, so that making garbage does not collect what it made before.
[[gnu::noinline]] void MakeRoom(int32_t bytes) { Take(bytes); }

// One walk of the heap for all of them: a walk for each object made the
// test of 144000 objects take minutes on a loaded machine.
[[gnu::noinline]] int Surviving(const std::vector<Hidden>& objects) {
    std::vector<uint32_t> blocks = AllocatedBlocks();
    int n = 0;
    for (const Hidden& h : objects) n += std::binary_search(blocks.begin(), blocks.end(), h.block());
    return n;
}

}  // namespace

TEST_F(Collector, AnUnreferencedCycleIsReclaimedAndWhatIsReachableStays) {
    ScopedHeap h(false);
    NodeRec* volatile kept = NewNode();
    kept->a = NewNode();
    kept->a->b = kept;
    Pair cycle = MakeCycle();
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "Collect" : "FastCollect");
        int32_t before = lastCollect;
        CleanCollect(full);
        EXPECT_FALSE(Allocated(cycle.x));
        EXPECT_FALSE(Allocated(cycle.y));
        EXPECT_TRUE(Allocated(Address(kept) - 4));
        EXPECT_TRUE(Allocated(Address(kept->a) - 4));
        EXPECT_EQ(kept->a->b, kept) << "reversed pointers are restored";
        EXPECT_TRUE(SweptHeap());
        EXPECT_GE(lastCollect, before);
        EXPECT_NE(lastCollect, 0);
        cycle = MakeCycle();
    }
}

TEST_F(Collector, AStackWordIntoAnObjectKeepsItAndOneIntoAFreeBlockKeepsNothing) {
    ScopedHeap h(false);
    std::vector<Hidden> objects = MakeGarbage(3);
    std::vector<Hidden> neighbours = MakeGarbage(2);
    // The tag word, the middle and the last byte of the objects.
    Holder holder({objects[0].complemented(-4), objects[1].complemented(8), objects[2].complemented(15)});
    CleanCollect();
    EXPECT_EQ(Surviving(objects), 3);
    EXPECT_EQ(Surviving(neighbours), 0);
    EXPECT_TRUE(SweptHeap());
    LONG kept = AllocatedSum();
    Holder intoFree({neighbours[0].complemented(8), neighbours[1].complemented(-4)});
    CleanCollect();
    EXPECT_EQ(Surviving(neighbours), 0);
    EXPECT_EQ(AllocatedSum(), kept);
    EXPECT_TRUE(SweptHeap());
    holder.Release();
    CleanCollect();
    EXPECT_EQ(Surviving(objects), 0) << "once the thread has let go";
}

namespace {

// A block larger than a chunk of the index of block starts (4 MiB): a
// candidate near its end lies chunks above its start.
[[gnu::noinline]] Hidden MakeLarge(int32_t bytes) { return Hidden(reinterpret_cast<uint8_t*>(Take(bytes)) + 4); }

}  // namespace

TEST_F(Collector, ACandidateFarInsideALargeBlockKeepsItAndOneFarInsideALargeFreeBlockNothing) {
    ScopedHeap h(false);
    constexpr int32_t large = 9 << 20;
    Hidden kept = MakeLarge(large), dropped = MakeLarge(large);
    std::vector<Hidden> after = MakeGarbage(3);
    // Two candidates in one block, the last byte of another, the tag word of a small one behind.
    Holder holder({kept.complemented(large - 1), kept.complemented(large / 2), after[1].complemented(-4)});
    CleanCollect();
    EXPECT_TRUE(Allocated(kept));
    EXPECT_FALSE(Allocated(dropped));
    EXPECT_EQ(Surviving(after), 1);
    EXPECT_TRUE(SweptHeap());
    LONG live = AllocatedSum();
    Holder intoFree({dropped.complemented(large - 1), dropped.complemented(0)});
    CleanCollect();
    EXPECT_EQ(AllocatedSum(), live);
    EXPECT_TRUE(SweptHeap());
}

// The candidates of all threads share one array of 65535; more are checked
// in more walks, with the same result.
TEST_F(Collector, CandidatesBeyondTheArrayAreCheckedInSeveralWalks) {
    ScopedHeap h(false);
    constexpr int threads = 18, each = 4000;
    constexpr int n = threads * each;
    MakeRoom(16 << 20);
    CleanCollect();
    std::vector<Hidden> held = MakeGarbage(n);
    std::vector<Hidden> dropped = MakeGarbage(n);
    std::vector<std::unique_ptr<Holder>> holders;
    for (int t = 0; t < threads; ++t) {
        std::vector<uint32_t> words;
        for (int i = each - 1; i >= 0; --i) words.push_back(held[static_cast<size_t>(t * each + i)].complemented());
        holders.push_back(std::make_unique<Holder>(words));
    }
    CleanCollect();
    EXPECT_EQ(Surviving(held), n);
    EXPECT_EQ(Surviving(dropped), 0);
    EXPECT_TRUE(SweptHeap());
}

namespace {

BOOL WINAPI NoContext(HANDLE, CONTEXT*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

// Without a context the stack pointer is unknown: the whole committed stack
// is scanned instead of none of it.
TEST_F(Collector, AThreadWhoseContextCannotBeReadKeepsWhatItsStackHolds) {
    ScopedHeap h(false);
    std::vector<Hidden> objects = MakeGarbage(2);
    std::vector<Hidden> dropped = MakeGarbage(2);
    Holder holder({objects[0].complemented(8), objects[1].complemented()});
    {
        tests::ImportPatch patch("kernel32.dll", "GetThreadContext", reinterpret_cast<void*>(&NoContext));
        CleanCollect();
    }
    EXPECT_EQ(Surviving(objects), 2);
    EXPECT_EQ(Surviving(dropped), 0);
    EXPECT_TRUE(SweptHeap());
}

namespace {

SIZE_T WINAPI NoMemoryInformation(const void*, MEMORY_BASIC_INFORMATION*, SIZE_T) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

}  // namespace

// Without a frozen thread's context nor its stack's pages its roots are
// not known: the collection frees nothing, and its sweep still clears every
// mark and lists every free block.
TEST_F(Collector, ACollectionThatCannotReadAStackFreesNothing) {
    ScopedHeap h(false);
    std::vector<Hidden> dropped = MakeGarbage(3);
    MakeRoom(4096);
    Holder holder({});
    {
        tests::ImportPatch context("kernel32.dll", "GetThreadContext", reinterpret_cast<void*>(&NoContext));
        tests::ImportPatch pages("kernel32.dll", "VirtualQuery", reinterpret_cast<void*>(&NoMemoryInformation));
        CleanCollect();
    }
    EXPECT_EQ(Surviving(dropped), 3);
    EXPECT_TRUE(SweptHeap());
    CleanCollect();
    EXPECT_EQ(Surviving(dropped), 0);
    EXPECT_TRUE(SweptHeap());
}

namespace {

enum class Register { ebx, eax };

struct InRegister {
    Register which;
    Hidden object;
    volatile LONG ready = 0, stop = 0;
};

// Holds the object in one register only, spinning until told to stop.
void SpinWithObjectInRegister(void* p) {
    auto* r = static_cast<InRegister*>(p);
    uint32_t complemented = r->object.complemented();
    if (r->which == Register::ebx)
        asm volatile(
            "movl %2, %%ebx\n\t"
            "notl %%ebx\n\t"
            "movl $1, (%1)\n"
            "1:\n\t"
            "cmpl $0, (%0)\n\t"
            "je 1b\n\t"
            "xorl %%ebx, %%ebx" ::"r"(&r->stop),
            "r"(&r->ready), "m"(complemented)
            : "ebx", "memory");
    else
        asm volatile(
            "movl %2, %%eax\n\t"
            "notl %%eax\n\t"
            "movl $1, (%1)\n"
            "1:\n\t"
            "cmpl $0, (%0)\n\t"
            "je 1b\n\t"
            "xorl %%eax, %%eax" ::"r"(&r->stop),
            "r"(&r->ready), "m"(complemented)
            : "eax", "memory");
}

}  // namespace

TEST_F(Collector, AnObjectOnlyInASuspendedThreadsEbxOrEaxSurvives) {
    for (Register which : {Register::ebx, Register::eax}) {
        SCOPED_TRACE(which == Register::ebx ? "EBX" : "EAX");
        ScopedHeap h(false);
        InRegister r{which, MakeGarbage(1)[0]};
        KernelThread spinner;
        spinner.Start(SpinWithObjectInRegister, &r);
        while (!r.ready) Sleep(0);
        CleanCollect();
        EXPECT_TRUE(Allocated(r.object));
        r.stop = 1;
        ASSERT_TRUE(spinner.WaitFor(10000));
        CleanCollect();
        EXPECT_FALSE(Allocated(r.object));
    }
}

namespace {

struct EmptyArray {
    Hidden array, next;
};

// Four length words: the header ends where the next block begins, so the
// first element would be that block's tag word. The node made next lies there.
[[gnu::noinline]] EmptyArray MakeEmptyArrayAndNeighbour() {
    auto* header = reinterpret_cast<abi::ArrayHeader*>(Kernel_NewArr(abi::elemPtr, 0, 4));
    if (!header) return {};
    return {Hidden(header), Hidden(NewNode())};
}

}  // namespace

TEST_F(Collector, AnEmptyArrayIsNotFollowedIntoTheNextBlock) {
    ScopedHeap h(false);
    EmptyArray made = MakeEmptyArrayAndNeighbour();
    auto* volatile header = made.array.get<abi::ArrayHeader>();
    ASSERT_NE(made.array.complemented(), ~0u);
    uint32_t length = LengthOf(made.array);
    ASSERT_EQ(made.array.complemented(static_cast<int32_t>(length) - 4), made.next.complemented(-4));
    ASSERT_EQ(~header->first, made.next.complemented(-4)) << "the first element would be the tag word of the next block";
    CleanCollect();
    ASSERT_TRUE(IsFree(made.next));  // its tag is its own address + 4: a pointer into the heap
    CleanCollect();
    EXPECT_TRUE(IsFree(made.next));
    EXPECT_EQ(AllocatedSum(), static_cast<LONG>(length));
    EXPECT_TRUE(SweptHeap());
}

TEST_F(Collector, APointerArrayOf1000IsMarkedElementByElement) {
    ScopedHeap h(false);
    constexpr int n = 1000;
    auto* header = reinterpret_cast<abi::ArrayHeader*>(Kernel_NewArr(abi::elemPtr, n, 1));
    ASSERT_NE(header, nullptr);
    header->len[0] = n;
    auto* elements = reinterpret_cast<NodeRec**>(header->first);
    // Each element's node leads to a chain of two more.
    for (int i = 0; i < n; ++i) {
        elements[i] = NewNode();
        elements[i]->a = NewNode();
        elements[i]->a->a = NewNode();
        elements[i]->a->a->value = i;
    }
    std::vector<Hidden> dropped = MakeGarbage(100);
    CleanCollect();
    EXPECT_EQ(header->actual, header->last) << "the cursor ends at the last element";
    int intact = 0;
    for (int i = 0; i < n; ++i) intact += Allocated(Address(elements[i]->a->a) - 4) && elements[i]->a->a->value == i;
    EXPECT_EQ(intact, n);
    EXPECT_EQ(Surviving(dropped), 0);
    EXPECT_EQ(AllocatedSum(), static_cast<LONG>(LengthOf(Address(header) - 4)) + 3 * n * 32);
    EXPECT_TRUE(SweptHeap());
}

namespace {

[[gnu::noinline]] Hidden MakeCounted(int32_t ref) {
    auto* p = reinterpret_cast<Interface>(Kernel_NewRec(tests::TypeArg(KernelTests_Counted_rec_desc)));
    p->ref = ref;
    return Hidden(p);
}

[[gnu::noinline]] void ReleaseCounted(Hidden counted) { Kernel_Release(counted.get<InterfaceRec>()); }

}  // namespace

TEST_F(Collector, InterfaceRecordsLiveWhileCounted) {
    ScopedHeap h(false);
    Hidden counted = MakeCounted(1);
    Hidden uncounted = MakeCounted(0);
    CleanCollect();
    EXPECT_TRUE(Allocated(counted));
    EXPECT_FALSE(Allocated(uncounted));
    ReleaseCounted(counted);
    CleanCollect();
    EXPECT_FALSE(Allocated(counted));
}

namespace {

int Clusters() {
    int n = 0;
    for (Cluster c = root; c; c = c->next) ++n;
    return n;
}

// Arrays too large to share a cluster, a cluster each, kept while they are
// made by the pointer array holder (the slow path collects before it grows
// the heap).
[[gnu::noinline]] std::vector<Hidden> MakeBigArrays(NodeRec** holder, int n) {
    std::vector<Hidden> big;
    for (int i = 0; i < n; ++i) {
        holder[i] = reinterpret_cast<NodeRec*>(Kernel_NewArr(abi::elemInt32, 30000, 1));
        big.emplace_back(holder[i]);
    }
    for (int i = 0; i < n; ++i) holder[i] = nullptr;
    return big;
}

}  // namespace

TEST_F(Collector, AProcessHeapClusterWhollyFreeIsReleasedByCollectAndKeptByFastCollect) {
    ScopedHeap h(true);
    auto* volatile holder = reinterpret_cast<abi::ArrayHeader*>(Kernel_NewArr(abi::elemPtr, 3, 1));
    ASSERT_NE(holder, nullptr);
    std::vector<Hidden> big = MakeBigArrays(reinterpret_cast<NodeRec**>(holder->first), 3);
    int clusters = Clusters();
    ASSERT_GE(clusters, 4);
    int32_t before = total;
    CleanCollect(false);
    EXPECT_EQ(Clusters(), clusters);
    EXPECT_EQ(total, before);
    EXPECT_EQ(Surviving(big), 0);
    CleanCollect(true);
    EXPECT_EQ(Clusters(), 1);
    EXPECT_LT(total, before);
    EXPECT_TRUE(Allocated(Address(holder) - 4)) << "the cluster of a live block stays";
    EXPECT_TRUE(SweptHeap());
}

// A candidate in a cluster's header or in the gap below it keeps nothing,
// not the last block of the cluster below either.
TEST_F(Collector, CandidatesInClusterHeadersAndGapsKeepNothing) {
    ScopedHeap h(true);
    auto* volatile holder = reinterpret_cast<abi::ArrayHeader*>(Kernel_NewArr(abi::elemPtr, 3, 1));
    ASSERT_NE(holder, nullptr);
    std::vector<Hidden> big = MakeBigArrays(reinterpret_cast<NodeRec**>(holder->first), 3);
    ASSERT_GE(Clusters(), 4);
    std::vector<uint32_t> words;
    for (Cluster c = root->next; c; c = c->next)
        for (uint32_t a : {Address(c) - 4, Address(c), Address(c) + clusterHead - 1}) words.push_back(~a);
    Holder inHeaders(words);
    CleanCollect(false);
    EXPECT_EQ(Surviving(big), 0);
    EXPECT_TRUE(SweptHeap());
}

TEST_F(Collector, TheReservedRegionStaysWhenAllItsBlocksDie) {
    ScopedHeap h(false);
    Cluster region = root;
    int32_t size = root->size;
    MakeGarbage(100);
    CleanCollect();
    EXPECT_EQ(root, region);
    EXPECT_EQ(root->size, size);
    EXPECT_EQ(AllocatedSum(), 0);
    EXPECT_TRUE(SweptHeap());
}

namespace {

struct Owned {
    Hidden owner, child;
    volatile LONG ready = 0, release = 0;
};

// The owner's address is in no register of the caller afterwards.
[[gnu::noinline]] void MakeOwner(Owned& o, TaskNode* t) {
    NodeRec* owner = NewNode();
    owner->a = NewNode();
    o.owner = Hidden(owner);
    o.child = Hidden(owner->a);
    t->owner = static_cast<int32_t>(Address(owner) - 4);
}

// Holds the owner object only on this thread's stack.
void HoldOwner(void* p) {
    auto* o = static_cast<Owned*>(p);
    [[maybe_unused]] volatile uint32_t held = ~o->owner.complemented();
    o->ready = 1;
    while (!o->release) Sleep(1);
    held = 0;
}

struct Parameters {
    Hidden param, restoreParam, owner;
};

// The owner is reached only through the task's own parameter.
[[gnu::noinline]] Parameters GiveParameters(TaskNode* t) {
    NodeRec* param = NewNode();
    NodeRec* restoreParam = NewNode();
    param->a = NewNode();
    t->param = param;
    t->restoreParam = restoreParam;
    t->owner = static_cast<int32_t>(Address(param->a) - 4);
    return {Hidden(param), Hidden(restoreParam), Hidden(param->a)};
}

}  // namespace

TEST_F(Collector, ATaskWhoseOwnerOnlyItsOwnStackReachesIsAskedToCompleteAndKeepsIt) {
    ScopedHeap h(false);
    Owned o;
    KernelThread task;
    MakeOwner(o, task.node());
    task.Start(HoldOwner, &o);
    while (!o.ready) Sleep(0);
    CleanCollect();
    EXPECT_TRUE(task.node()->sweeped);
    EXPECT_TRUE(task.node()->complete);
    EXPECT_TRUE(Allocated(o.owner));
    EXPECT_TRUE(Allocated(o.child));
    EXPECT_TRUE(SweptHeap());
    o.release = 1;
    ASSERT_TRUE(task.WaitFor(10000));
    task.node()->owner = 0;
}

TEST_F(Collector, ATasksParametersAreRootsButNotThroughItsOwner) {
    ScopedHeap h(false);
    KernelThread task;
    Parameters p = GiveParameters(task.node());
    CleanCollect();
    EXPECT_TRUE(Allocated(p.param));
    EXPECT_TRUE(Allocated(p.restoreParam));
    EXPECT_TRUE(task.node()->sweeped) << "the owner is reached only through the task";
    EXPECT_TRUE(Allocated(p.owner)) << "and survives this collection";
    task.node()->param = task.node()->restoreParam = nullptr;
    task.node()->owner = 0;
}

}  // namespace vt::kernel

namespace vt::kernel {

namespace {

struct LateMiss {
    int32_t size;
    FreeDesc* got = nullptr;
};

void TakeLate(void* p) {
    auto* m = static_cast<LateMiss*>(p);
    m->got = Take(m->size);
}

[[gnu::noinline]] void DropBlock(int32_t size) { EXPECT_NE(Take(size), nullptr); }

// Whether a thread waits for the section. The platform counts every thread
// that entered or waits, from -1.
bool Waited(const CRITICAL_SECTION& cs) { return cs.LockCount > 0; }

}  // namespace

// Threads that run out at the same moment are served by one collection: a
// miss that waited for the allocator's sections while another thread
// collected asks the lists again before it collects itself.
TEST_F(Collector, AMissThatWaitedWhileAnotherThreadCollectedIsServedByThatCollection) {
    ScopedHeap h(false);
    int32_t area = (root->size - clusterHead) / blockUnit * blockUnit;
    DropBlock(area / 4 * 3);
    LateMiss miss{area / 2};
    KernelThread late;
    EnterKernelSections();
    late.Start(TakeLate, &miss);
    for (int i = 0; i < 100000 && !Waited(moduleCS); ++i) Sleep(1);
    bool waited = Waited(moduleCS);
    LONG before = collectionsDone;
    CleanCollect(false);
    LeaveKernelSections();
    ASSERT_TRUE(waited) << "the thread never missed the lists";
    ASSERT_TRUE(late.WaitFor(60000));
    EXPECT_NE(miss.got, nullptr);
    EXPECT_EQ(collectionsDone - before, 1) << "the waiting thread collected again";
}

}  // namespace vt::kernel
