// The reference-block readers on blocks made for them and on the Kernel's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/refblock.h"
#include "abi/type.h"
#include "kernel/meta/ref_block.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap_handler.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

// The readers take a block's address as a 32-bit integer and move it on. The vector must outlive
// the cursor and must not grow meanwhile, since growing may move its bytes.
int32_t Cursor(const std::vector<uint8_t>& block) { return static_cast<int32_t>(reinterpret_cast<uint32_t>(block.data())); }

void Append(std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b.push_back(x);
}
void AppendName(std::vector<uint8_t>& b, const char* n) {
    while (*n) b.push_back(static_cast<uint8_t>(*n++));
    b.push_back(0);
}
// Lowest byte first, as the processor stores a word: 0x12345678 becomes 78 56 34 12.
void AppendWord(std::vector<uint8_t>& b, uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// SampleBlock stores this descriptor's address for the variable r; the test expects the same
// pointer back.
abi::RecordType recordDesc{0, {}, abi::makeTypeId(0, 0, abi::TypeForm::record), {}, {}, {}};

// Positions at code offsets 2, 5 and 9; the body with a global, P with a
// structured parameter by reference, Q without variables.
std::vector<uint8_t> SampleBlock() {
    // Position entries are pairs of differences: 2, 5 gives offset 2 and position 5; then 3, 128
    // (bytes 80 01) gives offset 5 and position 133. FC starts a procedure with its end offset and
    // name, FD and FF start variables of mode 1 and 3, and a zero byte closes the block.
    std::vector<uint8_t> b;
    Append(b, {0x02, 5, 0x03, 0x80, 0x01, 0xFC, 10});
    AppendName(b, "$$");
    Append(b, {0xFD, 0x06, 8});
    AppendName(b, "g");
    // A position entry (offset 5 + 4 = 9) stands between the body's variable and P, so the reader
    // of procedures has to skip it.
    Append(b, {0x04, 3, 0xFC, 20});
    AppendName(b, "P");
    Append(b, {0xFF, 0x10});
    AppendWord(b, reinterpret_cast<uint32_t>(&recordDesc));
    // The single byte 7C is the compressed number -4, the address of r.
    Append(b, {0x7C});
    AppendName(b, "r");
    Append(b, {0xFC, 30});
    AppendName(b, "Q");
    b.push_back(0);
    return b;
}

// Has the three-word signature that Kernel_Try calls, so the name's address travels as an integer.
// The cursor moved here is a copy.
void __stdcall ReadName(int32_t ref, int32_t name, int32_t) { RefName(ref, reinterpret_cast<char*>(name)); }

}  // namespace

TEST(RefBlock, CompressedNumbers) {
    // Each byte carries seven bits, lowest group first, and its high bit says that another
    // follows. Bit 6 of the last byte is the sign: 7F is 127 - 128 = -1, and 64 needs C0 00
    // because 40 alone is -64.
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {{{0x05}, 5}, {{0x7F}, -1}, {{0x80, 0x01}, 128}, {{0xFF, 0x7F}, -1}, {{0x40}, -64}, {{0xC0, 0x00}, 64}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.bytes;
        // A further byte after the number, so that reading too far would show in the cursor.
        b.push_back(0x2A);
        int32_t ref = Cursor(b), x;
        RefNum(ref, x);
        EXPECT_EQ(x, c.value);
        EXPECT_EQ(ref, Cursor(b) + static_cast<int32_t>(c.bytes.size())) << "the cursor stops after the number";
    }
}

class RefNames : public testing::Reports {};

TEST_F(RefNames, UpTo255BytesLongerTrap135) {
    std::vector<uint8_t> b;
    AppendName(b, std::string(255, 'n').c_str());
    abi::Name name;
    int32_t ref = Cursor(b);
    RefName(ref, name);
    EXPECT_EQ(std::string(name), std::string(255, 'n'));
    // 255 characters and the closing zero.
    EXPECT_EQ(ref, Cursor(b) + 256);

    std::vector<uint8_t> tooLong;
    AppendName(tooLong, std::string(256, 'n').c_str());
    // One character more has to trap, so the call runs under Kernel_Try, and the trap number is
    // then read from the thread's record.
    Kernel_Try(ReadName, Cursor(tooLong), static_cast<int32_t>(reinterpret_cast<uint32_t>(name)), 0);
    EXPECT_EQ(CurrentTLS()->err, 135);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"index out of range"});
}

TEST(RefBlock, ProceduresAndVariables) {
    std::vector<uint8_t> b = SampleBlock();
    int32_t ref = Cursor(b), adr;
    abi::Name name;
    uint8_t mode, form;
    abi::Type* desc;

    Kernel_GetRefProc(&ref, &adr, name);
    EXPECT_EQ(adr, 10);
    EXPECT_STREQ(name, "$$");
    Kernel_GetRefVar(&ref, reinterpret_cast<char*>(&mode), reinterpret_cast<char*>(&form), &desc, &adr, name);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(form, abi::basicInt32);
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(adr, 8);
    EXPECT_STREQ(name, "g");
    // The cursor now stands on the position entry before P. GetRefVar must leave it there, or the
    // next GetRefProc would start in the wrong place.
    int32_t before = ref;
    Kernel_GetRefVar(&ref, reinterpret_cast<char*>(&mode), reinterpret_cast<char*>(&form), &desc, &adr, name);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(ref, before) << "no variable entry: the cursor stays";

    Kernel_GetRefProc(&ref, &adr, name);
    EXPECT_EQ(adr, 20);
    EXPECT_STREQ(name, "P");
    Kernel_GetRefVar(&ref, reinterpret_cast<char*>(&mode), reinterpret_cast<char*>(&form), &desc, &adr, name);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(form, 0x11) << "a structured variable of a record type";
    EXPECT_EQ(desc, reinterpret_cast<abi::Type*>(&recordDesc));
    EXPECT_EQ(adr, -4);
    EXPECT_STREQ(name, "r");

    Kernel_GetRefProc(&ref, &adr, name);
    EXPECT_EQ(adr, 30);
    EXPECT_STREQ(name, "Q");
    before = ref;
    Kernel_GetRefVar(&ref, reinterpret_cast<char*>(&mode), reinterpret_cast<char*>(&form), &desc, &adr, name);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(ref, before);
    // The closing zero is not passed over, so asking again gives 0 again.
    for (int i = 0; i < 2; ++i) {
        Kernel_GetRefProc(&ref, &adr, name);
        EXPECT_EQ(adr, 0) << "the end of the block, every time";
    }
}

TEST(RefBlock, SourcePositions) {
    std::vector<uint8_t> b = SampleBlock();
    Module m{};
    m.refBlock.set(b.data());
    struct Case {
        int32_t codePos, pos;
    } cases[] = {{0, 0}, {1, 0}, {2, 5}, {4, 5}, {5, 133}, {8, 133}, {9, -1}, {25, -1}};
    for (const Case& c : cases) EXPECT_EQ(Kernel_SourcePos(&m, c.codePos), c.pos) << "code offset " << c.codePos;
}

// The running position passes the largest integer and wraps, as a word does.
TEST(RefBlock, SourcePositionsWrapAround) {
    std::vector<uint8_t> b;
    // FF FF FF FF 07 is 28 one bits and 7 shifted left by 28, that is 2147483647 at offset 1.
    // Offset 2 adds 1 and wraps; the entry at offset 3 only bounds the one before it.
    Append(b, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 0x01, 0x01, 0x00, 0x00});
    Module m{};
    m.refBlock.set(b.data());
    EXPECT_EQ(Kernel_SourcePos(&m, 1), INT32_MAX);
    EXPECT_EQ(Kernel_SourcePos(&m, 2), INT32_MIN);
    EXPECT_EQ(Kernel_SourcePos(&m, 3), -1);
}

TEST(RefBlock, TheKernelsBlockNamesItsProceduresBodyFirst) {
    int32_t ref = static_cast<int32_t>(Kernel_desc.refBlock.value), adr, last = 0;
    abi::Name name;
    Kernel_GetRefProc(&ref, &adr, name);
    EXPECT_STREQ(name, "$$");
    int count = 1;
    // The call comes before the test in each round, and last is saved before adr is overwritten.
    // When adr becomes 0, last still holds the final procedure's end, which must equal the code
    // size.
    for (last = adr; Kernel_GetRefProc(&ref, &adr, name), adr != 0; last = adr, ++count) EXPECT_GT(adr, last) << name;
    EXPECT_EQ(last, Kernel_desc.codeSize);
    EXPECT_GT(count, 20);
    Kernel_GetRefProc(&ref, &adr, name);
    EXPECT_EQ(adr, 0);
}

}  // namespace vt::kernel
