// MainBreak: another thread interrupts the main thread with trap 200.
#include <gtest/gtest.h>

#include "Kernel_decl.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap_handler.h"
#include "trap_test_support.h"
#include "kernel/traps/trap_thread.h"

extern "C" void __stdcall KernelTests_SpinUntil(int32_t stop, int32_t, int32_t);

namespace vt::kernel {

namespace {

// The spinning procedure polls this word through its address, and the breaker sets it from another
// thread.
volatile LONG stop;
DWORD breakTook;

// Lets the main thread get going, breaks it, then releases it in any case.
DWORD WINAPI Breaker(void*) {
    Sleep(50);
    DWORD start = GetTickCount();
    Kernel_MainBreak();
    // Written before the thread ends; the tests read it only after waiting for that thread.
    breakTook = GetTickCount() - start;
    InterlockedExchange(&stop, 1);
    return 0;
}

HANDLE StartBreaker() {
    // Cleared before the thread exists, or a 1 left by an earlier test would end the spin at once.
    stop = 0;
    return CreateThread(nullptr, 0, Breaker, nullptr, 0, nullptr);
}

}  // namespace

class MainBreak : public testing::Reports {};

TEST_F(MainBreak, StopsTheMainThreadInModuleCode) {
    int32_t before = CurrentTLS()->trapCount;
    HANDLE breaker = StartBreaker();
    ASSERT_NE(breaker, nullptr);
    // The trap should end the spin. If the break misses, the breaker still sets stop, so the call
    // returns and the expectations fail without a hang.
    Kernel_Try(KernelTests_SpinUntil, static_cast<int32_t>(reinterpret_cast<uint32_t>(&stop)), 0, 0);
    WaitForSingleObject(breaker, INFINITE);
    CloseHandle(breaker);
    EXPECT_EQ(CurrentTLS()->err, 200);
    EXPECT_EQ(CurrentTLS()->trapCount, before + 1);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"keyboard interrupt"});
}

TEST_F(MainBreak, LeavesTheMainThreadAloneOutsideModuleCode) {
    int32_t before = CurrentTLS()->trapCount;
    // No module code runs here: the main thread goes straight into a platform wait, so the break
    // finds nothing to interrupt and gives up.
    HANDLE breaker = StartBreaker();
    ASSERT_NE(breaker, nullptr);
    WaitForSingleObject(breaker, INFINITE);  // platform code, for the whole second
    CloseHandle(breaker);
    EXPECT_EQ(CurrentTLS()->trapCount, before);
    EXPECT_GE(breakTook, 1000u) << "it looked for a whole second";
    EXPECT_TRUE(Boxes().empty());
}

TEST(InterruptibleModule, ModuleCodeButNotTheKernels) {
    Module* m = InterruptibleModule(reinterpret_cast<uint32_t>(KernelTests_SpinUntil));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "KernelTests");
    // The address lies in a module, but the kernel's own code must not be interrupted; Sleep
    // belongs to no module at all.
    EXPECT_EQ(InterruptibleModule(reinterpret_cast<uint32_t>(Kernel_Quit)), nullptr);
    EXPECT_EQ(InterruptibleModule(reinterpret_cast<uint32_t>(Sleep)), nullptr);
}

}  // namespace vt::kernel
