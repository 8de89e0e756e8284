// Module code written in C with the SDK (sdk_module_code.c): its halts,
// assertions and run-time checks become the traps they name, and its
// interface methods return their result, or 0x8000FFFF when they trap, with
// the caller's registers as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap_handler.h"
#include "trap_test_support.h"

extern "C" {
// These three take the same parameters, so each can be passed to TryOnMain as a TryHandler, even
// where the values are ignored.
void __stdcall vtSdkHalt77(int32_t, int32_t, int32_t);
void __stdcall vtSdkAssert(int32_t cond, int32_t, int32_t);
void __stdcall vtSdkIndexCheck(int32_t, int32_t, int32_t);
int32_t __stdcall vtSdkTwice(void* self, int32_t x);
int64_t __stdcall vtSdkWiden(void* self, int32_t hi, int32_t lo);
}

namespace vt::kernel {

using testing::TryOnMain;

class SdkTraps : public testing::Reports {};

TEST_F(SdkTraps, HaltsAssertionsAndChecksBecomeTheirTraps) {
    // Halts and assertions keep their number as the error, while run-time check 7 is expected as
    // 135, which is 128 + 7.
    struct Case {
        const char* what;
        TryHandler proc;
        int32_t err;
        const char* report;
    } cases[] = {
        {"VT_HALT(77)", vtSdkHalt77, 77, "trap #077"},
        {"a failed VT_ASSERT(cond, 21)", vtSdkAssert, 21, "trap #021"},
        {"VT_CHECK_TRAP(7)", vtSdkIndexCheck, 135, "index out of range"},
    };
    std::vector<std::string> reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, since the count keeps growing over the traps.
        int32_t before = CurrentTLS()->trapCount;
        abi::TLS r = TryOnMain(c.proc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.trapCount, before + 1);
        reports.push_back(c.report);
    }
    // With a condition of 1 nothing traps: the count stays, and no fourth report joins the three
    // collected.
    int32_t before = CurrentTLS()->trapCount;
    EXPECT_EQ(TryOnMain(vtSdkAssert, 1).trapCount, before) << "an assertion that holds";
    EXPECT_EQ(FirstLines(), reports);
}

TEST_F(SdkTraps, AnInterfaceMethodReturnsItsResultOrTheErrorResultWithTheCallersRegisters) {
    ExceptionRegistration* chain = CurrentExceptionChain();
    struct Case {
        // 21 passes the assertion and gives 42; -1 fails it after the method has overwritten EBX,
        // ESI and EDI, which must still come back intact.
        int32_t x;
        int32_t result;
    } cases[] = {{21, 42}, {-1, interfaceTrapResult}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto check = testing::CallWithMarkedRegisters(reinterpret_cast<void*>(vtSdkTwice), {0, c.x});
        EXPECT_EQ(check.result, c.result);
        EXPECT_TRUE(check.registersIntact);
        EXPECT_TRUE(check.stackBalanced) << "the parameters are removed";
        EXPECT_EQ(CurrentExceptionChain(), chain) << "the interface frame is unlinked";
    }
    // Left by the second case. Only that one trapped, hence the single box below.
    EXPECT_EQ(CurrentTLS()->err, 22);
    std::vector<testing::Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_GE(boxes[0].lines.size(), 2u);
    EXPECT_EQ(boxes[0].lines[0], "trap #022");
    EXPECT_EQ(boxes[0].lines[1].rfind("- KernelTests.", 0), 0u) << boxes[0].lines[1];
    // Asked from another thread, because the thread that owns a critical section can always enter
    // it again.
    EXPECT_TRUE(testing::FreeInAnotherThread(trapCS));

    // 1 goes to the upper half and 2 to the lower: 1 * 2^32 + 2.
    EXPECT_EQ(vtSdkWiden(nullptr, 1, 2), 0x100000002LL);
}

}  // namespace vt::kernel
