// Task creation when Windows refuses: no memory for the node, or no thread.
// Either ends in trap 100 with nothing left behind: no node in the table, no
// node memory kept, no thread; without a thread the user is told first.
#include <gtest/gtest.h>

#include <string>

#include "import_patch.h"
#include "kernel/tasks/task_api.h"
#include "messages_file.h"
#include "trap_catcher.h"

namespace vt::kernel::test {

using tests::ImportPatch;
using testing::MessagesFile;

namespace {

// A node is the one allocation of its size; threads are counted.
struct Refusals {
    static inline ImportPatch *alloc, *free, *create;
    static inline bool noMemory, noThread;
    static inline void* node;
    static inline int nodesFreed, threadsMade;

    static LPVOID WINAPI Alloc(HANDLE heap, DWORD flags, SIZE_T n) {
        if (n == sizeof(TaskNode) && noMemory) return nullptr;
        void* p = reinterpret_cast<decltype(&HeapAlloc)>(alloc->original())(heap, flags, n);
        if (n == sizeof(TaskNode)) node = p;
        return p;
    }
    static BOOL WINAPI Free(HANDLE heap, DWORD flags, LPVOID p) {
        if (p && p == node) ++nodesFreed;
        return reinterpret_cast<decltype(&HeapFree)>(free->original())(heap, flags, p);
    }
    static HANDLE WINAPI Create(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                                DWORD flags, LPDWORD tid) {
        if (noThread) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++threadsMade;
        return reinterpret_cast<decltype(&CreateThread)>(create->original())(sa, stack, start, arg, flags, tid);
    }

    Refusals(bool memory, bool thread)
        : alloc_("kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&Alloc)),
          free_("kernel32.dll", "HeapFree", reinterpret_cast<void*>(&Free)),
          create_("kernel32.dll", "CreateThread", reinterpret_cast<void*>(&Create)) {
        alloc = &alloc_, free = &free_, create = &create_;
        noMemory = memory, noThread = thread;
        node = nullptr;
        nodesFreed = threadsMade = 0;
    }

    ImportPatch alloc_, free_, create_;
};

int32_t TasksInTable() {
    int32_t n;
    Kernel_cEnumRunningTasks(&n, nullptr, 0);
    return n;
}

// The body never runs: it only has to lie in a module's code.
const auto body = reinterpret_cast<TaskBody>(&Kernel_cTurn);
const char16_t name[] = u"refused";

int CreateTrap(int32_t& id) {
    return TrapNumber(CatchTrap([&id] { Kernel_cCreateTask(body, nullptr, 0, name, 8, false, &id); }));
}

}  // namespace

TEST(TaskCreation, WithoutMemoryForTheNodeTrapsAndMakesNoThread) {
    int32_t before = TasksInTable(), id = -1;
    Refusals refusals(true, false);
    EXPECT_EQ(CreateTrap(id), 100);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Refusals::threadsMade, 0);
    EXPECT_EQ(TasksInTable(), before);
}

TEST(TaskCreation, WithoutAThreadTellsTheUserFreesTheNodeAndTraps) {
    MessagesFile messages;
    int32_t before = TasksInTable(), id = -1, trap;
    {
        Refusals refusals(false, true);
        trap = CreateTrap(id);
        EXPECT_NE(Refusals::node, nullptr);
        EXPECT_EQ(Refusals::nodesFreed, 1);
    }
    EXPECT_EQ(trap, 100);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(TasksInTable(), before);
    EXPECT_EQ(messages.Text(),
              "=== message box\ncaption: OS Restrictions\nbuttons: OK\nanswer: OK\n"
              "| Unable to create new thread because of operation system restriction. Send your claims to operation "
              "system developers.\n");
}

}  // namespace vt::kernel::test
