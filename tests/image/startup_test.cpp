// The state that start-up leaves behind, seen from the last linked module's body.
#include <gtest/gtest.h>

#include <vector>

#include "kernel.h"
#include "splash/splash.h"
#include "kernel/locks/tls.h"

namespace vt::kernel {

TEST(StartUp, RecordsTheMainThread) {
    EXPECT_EQ(GetCurrentThreadId(), mainThreadId);
    // A real handle, not the pseudo-handle, with the rights to inspect the thread.
    ASSERT_NE(mainThread, GetCurrentThread());
    // Reading the context proves that the handle carries the needed access right, which comparing
    // handles cannot show.
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    EXPECT_TRUE(GetThreadContext(mainThread, &ctx));
}

TEST(StartUp, ImageFlagsOfTheExecutable) {
    EXPECT_FALSE(staticImage);
    EXPECT_FALSE(inDll);
    EXPECT_FALSE(dllMem);
    EXPECT_FALSE(terminating);
    EXPECT_TRUE(fvlInit);
}

TEST(StartUp, ComSigIsTheFingerprintOfAParameterlessProcedure) { EXPECT_EQ(Kernel_comSig, 4); }

TEST(StartUp, FpuControlWord) {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    // The lowest bit is clear, so an invalid operation raises an exception, while the other five
    // x87 exceptions are masked.
    EXPECT_EQ(cw, 0x037E);
}

TEST(StartUp, MainThreadRecordIsInTheSlot) {
    EXPECT_EQ(CurrentTLS(), &mainTLS.record);
    EXPECT_EQ(static_cast<uint32_t>(mainTLS.record.base), baseStack);
    uint32_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    // The stack grows downwards, so the present stack pointer must be below the recorded base.
    EXPECT_GT(baseStack, sp);  // the stack base lies above everything running now
    EXPECT_EQ(mainTLS.record.id, 0);
}

// The third argument is the value to compare with: 4 does not match 5 and the word stays, 5
// matches and 7 is stored. Both calls return the old value, 5.
TEST(StartUp, InterlockedCompareExchangeIsThePlatformsOwn) {
    ASSERT_NE(InterlockedCompareExchange, nullptr);
    volatile LONG word = 5;
    EXPECT_EQ(InterlockedCompareExchange(&word, 7, 4), 5);
    EXPECT_EQ(word, 5);
    EXPECT_EQ(InterlockedCompareExchange(&word, 7, 5), 5);
    EXPECT_EQ(word, 7);
}

// This call runs at another stack depth than start-up did, so a body that recorded its base again
// would show here.
TEST(StartUp, KernelBodyEnteredAgainChangesNothing) {
    Module* head = Kernel_modList;
    uint32_t base = baseStack;
    reinterpret_cast<Command>(Kernel_desc.code.value)();
    EXPECT_EQ(Kernel_modList, head);
    EXPECT_EQ(baseStack, base);
}

namespace {

// Probe descriptors whose bodies record the order in which they ran.
std::vector<const char*> ran;
Module probes[3];
int reentries;

// The index is a template argument because a body takes no parameters and could not otherwise tell
// which probe it belongs to.
template <int I>
void __stdcall ProbeBody() {
    ran.push_back(probes[I].name);
    if (I == 1) {
        ++reentries;
        InitModule(&probes[I]);  // its initDone is already set: not run again
    }
}

// Links the probes as C, B, A, with probes[2] as the head. The given flags go to the head alone.
void MakeProbes(uint32_t headFlags) {
    ran.clear();
    const char* names[] = {"A", "B", "C"};
    Command bodies[] = {ProbeBody<0>, ProbeBody<1>, ProbeBody<2>};
    for (int i = 0; i < 3; ++i) {
        probes[i] = Module{};
        // Module{} has zeroed the rest of the name, so one character makes a complete string.
        probes[i].name[0] = names[i][0];
        probes[i].code.value = reinterpret_cast<uint32_t>(bodies[i]);
        if (i > 0) probes[i].next.set(&probes[i - 1]);
    }
    probes[2].flags = headFlags;
}

}  // namespace

// A is last in the list and runs first. B's body calls InitModule on itself, which returns at once
// because the flag is set before the body runs; otherwise it would recurse without end.
TEST(InitModule, RunsTheBodiesFromTheEndOfTheListOnceEach) {
    MakeProbes(0);
    reentries = 0;
    InitModule(&probes[2]);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_STREQ(ran[0], "A");
    EXPECT_STREQ(ran[1], "B");
    EXPECT_STREQ(ran[2], "C");
    EXPECT_EQ(reentries, 1);
    for (Module& m : probes) EXPECT_TRUE(m.flags & abi::moduleFlag::initDone);
    InitModule(&probes[2]);
    EXPECT_EQ(ran.size(), 3u);
}

// The dynamic flag on the head keeps InitModule from walking on to B and A, although neither is
// initialised.
TEST(InitModule, ALoadedModuleIsInitialisedAlone) {
    MakeProbes(abi::moduleFlag::dynamic);
    InitModule(&probes[2]);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_STREQ(ran[0], "C");
    EXPECT_FALSE(probes[1].flags & abi::moduleFlag::initDone);
}

// B's flag ends the walk, so A behind it does not run either, though its own flag is clear.
TEST(InitModule, StopsAtAModuleAlreadyInitialised) {
    MakeProbes(0);
    probes[1].flags = abi::moduleFlag::initDone;
    InitModule(&probes[2]);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_STREQ(ran[0], "C");
}

}  // namespace vt::kernel
