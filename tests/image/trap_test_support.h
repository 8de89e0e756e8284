// What the trap tests share: the reports recorded in unattended mode, a
// main loop that makes the installed viewer eligible, and threads with a
// kernel record of their own.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/tls.h"
#include "messages_file.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel::testing {

struct Box {
    std::string caption;
    std::vector<std::string> lines;  // the text, one item per line
};

// Boxes shown while the fixture runs go to a file of its own.
class Reports : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<Box> Boxes() const;
    // The first line of every box shown so far.
    std::vector<std::string> FirstLines() const;

private:
    std::optional<MessagesFile> messages_;
};

// Runs body in a new thread that has a zeroed kernel record, and returns
// the record as the body left it. Fails the test if the thread does not
// end within the time given.
abi::TLS RunInKernelThread(const std::function<void()>& body, DWORD stackReserve = 256 * 1024, DWORD timeoutMs = 20000);

// Whether another kernel thread could enter cs now.
bool FreeInAnotherThread(CRITICAL_SECTION& cs);

// Runs h under Try and returns the main thread's record afterwards.
abi::TLS TryOnMain(TryHandler h, int32_t a = 0, int32_t b = 0, int32_t c = 0);

// Calls a stdcall procedure with the callee-saved registers set to known
// values, and reports what they hold when it returns.
struct RegisterCheck {
    int32_t result;
    bool registersIntact;
    bool stackBalanced;
};
RegisterCheck CallWithMarkedRegisters(void* procedure, std::vector<int32_t> args);

// A module descriptor of the test's own, in front of the module list while
// it exists. Its code is a block of its own unless a range is given.
class FakeModule {
public:
    FakeModule(const std::string& name, int32_t importers, const std::vector<uint8_t>& refBlock);
    ~FakeModule();
    void SetCode(uint32_t start, int32_t size);
    void SetRefBlock(uint32_t adr);
    uint32_t code(uint32_t offset) const { return desc_.code.value + offset; }

private:
    Module desc_{};
    uint8_t code_[16]{};
    std::vector<uint8_t> block_;
};

// A main loop is running while it exists, as far as trap handling sees.
class FakeMainLoop {
public:
    FakeMainLoop();
    ~FakeMainLoop();

private:
    Command saved_;
};

}  // namespace vt::kernel::testing
