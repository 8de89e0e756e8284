// The global trap checkers and the cleaners: their lists, the checker pass
// of a trap and Cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "test_types.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_hooks.h"
#include "kernel/traps/trap_lists.h"
#include "trap_test_support.h"

namespace vt::kernel {

using testing::TryOnMain;

namespace {

// Tests read this to learn which procedures ran and in what order, so a second call of the same
// procedure shows as a second letter.
std::string calls;  // one letter per procedure called, in order

void __stdcall CalledA() { calls += 'A'; }
void __stdcall CalledB() { calls += 'B'; }
void __stdcall CalledC() { calls += 'C'; }
void __stdcall OwnChecker() { calls += 'T'; }
// Notes its letter before it traps, so the call is on record although control does not come back
// from Trap.
void __stdcall TrappingX() {
    calls += 'X';
    Trap<31>();
}

// The trap number is a template argument because Try passes its handler just three integers; they
// are ignored here, and each number gives a handler of its own.
template <int N>
void __stdcall Halt(int32_t, int32_t, int32_t) {
    Trap<N>();
}

// Spells a list from its head as letters, so that order and duplicates can be compared as one
// string. An entry with a procedure that is not one of these four shows as '?'.
std::string Procedures(CList head) {
    std::string s;
    for (CList e = head; e; e = e->next) {
        if (e->do_ == CalledA) s += 'A';
        else if (e->do_ == CalledB) s += 'B';
        else if (e->do_ == CalledC) s += 'C';
        else if (e->do_ == TrappingX) s += 'X';
        else s += '?';
    }
    return s;
}

// Gives each test two empty lists and puts the image's own lists back afterwards.
class TrapLists : public testing::Reports {
protected:
    void SetUp() override {
        Reports::SetUp();
        savedCheckers_ = Kernel_trapCheckers;
        savedCleaners_ = Kernel_cleaners;
        // With both heads empty, a checker or cleaner that was installed before the test cannot
        // run in it or appear in the expected strings.
        Kernel_trapCheckers = Kernel_cleaners = nullptr;
        calls.clear();
    }
    void TearDown() override {
        // The thread's own checker is not an entry of either global list, so restoring the two
        // heads would leave it installed for later tests.
        Kernel_InstallTrapChecker(nullptr);
        Kernel_trapCheckers = savedCheckers_;
        Kernel_cleaners = savedCleaners_;
        Reports::TearDown();
    }

private:
    CList savedCheckers_, savedCleaners_;
};

struct ListKind {
    const char* what;
    void(__stdcall* install)(Command);
    void(__stdcall* remove)(Command);
    // A reference to the kernel's global, so a row shows the list as it is now and not as it was
    // when the table was built.
    CList& head;
};

const ListKind listKinds[] = {
    {"global trap checkers", Kernel_InstallTrapGlobalChecker, Kernel_RemoveTrapGlobalChecker, Kernel_trapCheckers},
    {"cleaners", Kernel_InstallCleaner, Kernel_RemoveCleaner, Kernel_cleaners},
};

}  // namespace

TEST_F(TrapLists, EntriesAreHeapRecordsInFrontOrderAndRemovalTakesTheFirstMatch) {
    for (const ListKind& k : listKinds) {
        SCOPED_TRACE(k.what);
        k.install(CalledA);
        k.install(CalledB);
        k.install(CalledA);
        EXPECT_EQ(Procedures(k.head), "ABA");
        for (CList e = k.head; e; e = e->next) {
            // The word in front of a heap record holds its type tag. Finding the descriptor of the
            // list record there shows that the entry came from the kernel's heap.
            EXPECT_EQ(reinterpret_cast<uint32_t*>(e)[-1], reinterpret_cast<uint32_t>(&Kernel_CList_rec_desc));
            EXPECT_FALSE(e->trapped);
        }
        // One call takes out one entry even if the procedure is installed twice. From ABA the
        // first A goes and BA is left; taking the last one would leave AB.
        k.remove(CalledA);
        EXPECT_EQ(Procedures(k.head), "BA") << "one of the two entries";
        k.remove(CalledC);
        EXPECT_EQ(Procedures(k.head), "BA") << "nothing to remove";
        k.remove(CalledA);
        k.remove(CalledB);
        EXPECT_EQ(k.head, nullptr);
    }
    // Installing and removing edit the list without calling the procedures in it.
    EXPECT_TRUE(calls.empty());
}

TEST_F(TrapLists, TheListsAreTracedGlobalsOfTheKernel) {
    Module* kernel = Kernel_modList;
    while (kernel && std::strcmp(kernel->name, "Kernel") != 0) kernel = kernel->next.get();
    ASSERT_NE(kernel, nullptr);
    // The table holds offsets of pointer variables, relative to varOrigin. A list head has to be
    // among them, or the collector would not see the entries that hang on it.
    const int32_t* table = kernel->pointerTable.get();
    std::vector<int32_t> traced(table, table + kernel->pointerCount);
    for (CList* global : {&Kernel_trapCheckers, &Kernel_cleaners}) {
        int32_t offset = static_cast<int32_t>(reinterpret_cast<uint32_t>(global) - kernel->varOrigin);
        EXPECT_NE(std::find(traced.begin(), traced.end(), offset), traced.end()) << "offset " << offset;
    }
}

TEST_F(TrapLists, CheckersRunFrontToBackAfterTheThreadsOwnAndNotForTrap128) {
    Kernel_InstallTrapChecker(OwnChecker);
    Kernel_InstallTrapGlobalChecker(CalledA);
    Kernel_InstallTrapGlobalChecker(CalledB);
    // The thread's own checker comes first, then the global list from its head. B was installed
    // last and so stands in front of A, which gives TBA.
    TryOnMain(Halt<20>);
    EXPECT_EQ(calls, "TBA");
    TryOnMain(Halt<128>);
    EXPECT_EQ(calls, "TBA") << "trap 128 calls no checker";
    // One box in all: trap 128 is not reported either.
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #020"});
}

TEST_F(TrapLists, ACheckerThatTrapsIsNotCalledForItsOwnTrapAndTheOthersStillRun) {
    Kernel_InstallTrapGlobalChecker(CalledA);
    Kernel_InstallTrapGlobalChecker(TrappingX);
    // X is at the front, so it runs first and raises trap 31 while trap 20 is being handled. X is
    // not entered again for 31, and A still runs, once.
    abi::TLS r = TryOnMain(Halt<20>);
    EXPECT_EQ(calls, "XA");
    EXPECT_EQ(r.err, 31) << "the record holds the checker's trap";
    // Two boxes are expected and neither names trap 20, because the checker's trap has replaced it
    // in the record.
    EXPECT_EQ(FirstLines(), (std::vector<std::string>{"trap #031", "trap #031"}));
    // The question is put to another thread because a critical section lets its owner enter again:
    // a lock left held by this thread would look free from here.
    EXPECT_TRUE(testing::FreeInAnotherThread(trapCS));
    EXPECT_TRUE(testing::FreeInAnotherThread(listsCS));
}

TEST_F(TrapLists, ACleanerThatTrapsIsCalledAtOneCleanupAndRemovedAtTheNext) {
    Kernel_InstallCleaner(CalledA);
    Kernel_InstallCleaner(TrappingX);
    Kernel_InstallCleaner(CalledB);
    // The trap in X ends that cleaner alone. Cleanup goes on to A, and the entry of X is still in
    // the list afterwards.
    Kernel_Cleanup();
    EXPECT_EQ(calls, "BXA");
    EXPECT_EQ(Procedures(Kernel_cleaners), "BXA");
    EXPECT_FALSE(Kernel_cleaners->trapped);
    EXPECT_TRUE(Kernel_cleaners->next->trapped) << "left so by its trap";
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #031"});

    calls.clear();
    // The mark left on X makes this pass drop its entry without calling it, so X is missing from
    // both the calls and the list.
    Kernel_Cleanup();
    EXPECT_EQ(calls, "BA");
    EXPECT_EQ(Procedures(Kernel_cleaners), "BA");
    calls.clear();
    Kernel_Cleanup();
    EXPECT_EQ(calls, "BA");
    // Still the one box of the first Cleanup, as X did not run again.
    EXPECT_EQ(FirstLines().size(), 1u);
    EXPECT_TRUE(testing::FreeInAnotherThread(trapCS));
    EXPECT_TRUE(testing::FreeInAnotherThread(listsCS));
}

namespace {

// Shared by the test and its second thread. The event is manual-reset and starts unsignalled;
// gotListsCS is read by the test after the thread has ended.
struct Collector {
    HANDLE holdsTrapCS = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool gotListsCS = false;
};

// Holds trapCS, as a collection or a trap handling does, and then wants
// listsCS too, for up to two seconds.
DWORD WINAPI CollectLike(void* p) {
    auto* c = static_cast<Collector*>(p);
    EnterCriticalSection(&trapCS);
    // Signalled after trapCS has been entered, so the test starts Cleanup when the lock is surely
    // taken.
    SetEvent(c->holdsTrapCS);
    // Leaves the main thread time to reach the trap in its cleaner and to block on trapCS before
    // listsCS is tried.
    Sleep(100);
    // Tries instead of blocking. If Cleanup kept listsCS while waiting for trapCS, a blocking
    // enter would hang both threads; this loop gives up after 200 rounds of 10 ms and frees
    // trapCS, so the test fails instead of hanging.
    for (int i = 0; i < 200 && !c->gotListsCS; ++i) {
        c->gotListsCS = TryEnterCriticalSection(&listsCS);
        if (!c->gotListsCS) Sleep(10);
    }
    if (c->gotListsCS) LeaveCriticalSection(&listsCS);
    LeaveCriticalSection(&trapCS);
    return 0;
}

}  // namespace

TEST_F(TrapLists, ATrappingCleanerDoesNotHoldListsCSWhileItWaitsForTrapHandling) {
    Kernel_InstallCleaner(TrappingX);
    Collector c;
    HANDLE t = CreateThread(nullptr, 0, CollectLike, &c, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(c.holdsTrapCS, INFINITE);
    Kernel_Cleanup();
    // The thread works on c, which lives in this stack frame, so it must have ended before the
    // result is read and c goes away.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(c.holdsTrapCS);
    EXPECT_TRUE(c.gotListsCS);
    EXPECT_EQ(calls, "X");
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #031"});
}

namespace {

// Fits the install procedures to the three integers of a Try handler: kind is an index into
// listKinds, and p is the procedure's address, with 0 for NIL.
void __stdcall Install(int32_t kind, int32_t p, int32_t) { listKinds[kind].install(reinterpret_cast<Command>(p)); }

// Fills a heap of the test's own that cannot grow with a chain of records,
// each linked to the one before; the chain is live while its head is.
uint32_t FillHeap() {
    // With the reserve set to the present size the heap has no room to grow, so the loop ends when
    // NewRec returns null.
    root->reserve = root->size;
    uint32_t head = 0;
    while (auto h = reinterpret_cast<int32_t>(Kernel_NewRec(tests::TypeArg(KernelTests_Holder_rec_desc)))) {
        *reinterpret_cast<uint32_t*>(h) = head;
        head = static_cast<uint32_t>(h);
    }
    return head;
}

}  // namespace

TEST_F(TrapLists, InstallingNilOrWithoutMemoryTrapsAndKeepsWhatIsInstalled) {
    for (int32_t kind = 0; kind < 2; ++kind) {
        const ListKind& k = listKinds[kind];
        SCOPED_TRACE(k.what);
        k.install(CalledA);
        abi::TLS r = TryOnMain(Install, kind, 0);
        EXPECT_EQ(r.err, 20) << "NIL";
        {
            ScopedHeap h(false);
            // volatile keeps the head in memory on the stack, and the read after the install keeps
            // it in use until then. Otherwise the chain could be collected and make room for the
            // new entry.
            volatile uint32_t chain = FillHeap();
            // The heap was filled with records of another type, so this checks that a list entry
            // does not fit either.
            ASSERT_EQ(Kernel_NewRec(reinterpret_cast<int32_t>(&Kernel_CList_rec_desc)), nullptr);
            r = TryOnMain(Install, kind, reinterpret_cast<int32_t>(CalledB));
            EXPECT_EQ(r.err, 100) << "no memory";
            EXPECT_NE(chain, 0u);
        }
        EXPECT_EQ(Procedures(k.head), "A");
        // Asked after both failed installs: neither trap may leave the lists locked.
        EXPECT_TRUE(testing::FreeInAnotherThread(listsCS));
    }
    EXPECT_EQ(FirstLines(), (std::vector<std::string>{"trap #020", "trap #100", "trap #020", "trap #100"}));
}

}  // namespace vt::kernel
