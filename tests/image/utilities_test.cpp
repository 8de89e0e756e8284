// ZeroRec, SearchProcVar and the DLL procedures of the kernel.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "abi/directory.h"
#include "kernel.h"
#include "national/national.h"
#include "kernel/traps/trap.h"
#include "trap_catcher.h"

namespace vt::kernel {

namespace {

// Walks the list from its head and returns the first module whose name matches exactly, case
// included, or null.
Module* ModuleNamed(const char* name) {
    for (Module* m = Kernel_modList; m; m = m->next.get())
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

int32_t Adr(const void* p) { return reinterpret_cast<int32_t>(p); }
// The kernel takes these names as var arrays, and reads them only.
char* Var(const char* s) { return const_cast<char*>(s); }

// The length of the array with its terminator, as the kernel's length parameters expect: 14 for a
// 13-letter name.
template <size_t N>
int32_t Len(const char (&)[N]) {
    return N;
}

constexpr int32_t procedureMode = static_cast<int32_t>(abi::Mode::procedure);
constexpr int32_t variableMode = static_cast<int32_t>(abi::Mode::variable);

}  // namespace

// Clearing goes by whole words, so the size is rounded up to a multiple of four: 10 clears 12
// bytes and 1 clears 4. Zero and a negative size clear nothing.
TEST(ZeroRec, ClearsTheWordsOfTheRecordsSize) {
    struct {
        int32_t size, cleared;
    } cases[] = {{10, 12}, {12, 12}, {1, 4}, {0, 0}, {-1, 0}, {356, 356}};
    for (auto& c : cases) {
        abi::RecordType tag{};
        tag.size = c.size;
        uint8_t rec[400];
        // A nonzero filling, so the count of leading zeros stops at the first byte that was not
        // cleared. The buffer is larger than the largest case, 356, which leaves room to notice an
        // overrun.
        std::memset(rec, 0xA5, sizeof rec);
        Kernel_ZeroRec(rec, &tag);
        int32_t zeros = 0;
        while (zeros < static_cast<int32_t>(sizeof rec) && rec[zeros] == 0) ++zeros;
        EXPECT_EQ(zeros, c.cleared) << "size " << c.size;
    }
}

// For an address in a module's code the result is that module and the offset from its code start.
// For other addresses the module is null and the address comes back unchanged, as with the stack
// address and -16.
TEST(SearchProcVar, FindsTheModuleWhoseCodeHoldsTheAddress) {
    Module* kernel = ModuleNamed("Kernel");
    Module* national = ModuleNamed("National");
    ASSERT_TRUE(kernel && national);
    int local = 0;
    struct {
        int32_t var;
        Module* m;
        int32_t adr;
    } cases[] = {
        {0, nullptr, 0},
        {Adr(reinterpret_cast<void*>(&Kernel_Quit)), kernel, Adr(reinterpret_cast<void*>(&Kernel_Quit)) - Adr(kernel->code.get())},
        {Adr(reinterpret_cast<void*>(&National_Cap)), national,
         Adr(reinterpret_cast<void*>(&National_Cap)) - Adr(national->code.get())},
        {Adr(kernel->code.get()), kernel, 0},
        {Adr(kernel->code.get()) + kernel->codeSize - 1, kernel, kernel->codeSize - 1},
        {Adr(&local), nullptr, Adr(&local)},  // a stack address
        {-16, nullptr, -16},
    };
    for (auto& c : cases) {
        // Neither 1 is an expected result, so an output that the call leaves unwritten makes the
        // comparison fail.
        Module* m = reinterpret_cast<Module*>(1);
        int32_t adr = 1;
        Kernel_SearchProcVar(c.var, &m, &adr);
        EXPECT_EQ(m, c.m) << std::hex << c.var;
        EXPECT_EQ(adr, c.adr) << std::hex << c.var;
    }
    Module* m;
    int32_t adr;
    Kernel_SearchProcVar(Adr(kernel->code.get()) + kernel->codeSize, &m, &adr);
    // The code range excludes its end. The test does not ask for null, since another module's code
    // might begin right there.
    EXPECT_NE(m, kernel) << "the first byte after the code is not the module's";
}

TEST(ThisDllObj, ProceduresOfLoadedDllsOnly) {
    HMODULE kernel32 = GetModuleHandleA("KERNEL32");
    int32_t sleep = Adr(reinterpret_cast<void*>(GetProcAddress(kernel32, "Sleep")));
    ASSERT_NE(sleep, 0);
    // The lengths count the terminator: 9 for KERNEL32 and 6 for Sleep. The library is found with
    // or without its extension.
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 0, Var("KERNEL32"), 9, Var("Sleep"), 6), sleep);
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 12345, Var("kernel32.dll"), 13, Var("Sleep"), 6), sleep) << "fprint is not used";
    // The same names as in the successful lookup; the mode alone makes the result 0.
    EXPECT_EQ(Kernel_ThisDllObj(variableMode, 0, Var("KERNEL32"), 9, Var("Sleep"), 6), 0);
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 0, Var("KERNEL32"), 9, Var("NoSuchProcedure"), 16), 0);
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 0, Var("NoSuchLibrary"), 14, Var("Sleep"), 6), 0);
}

TEST(LoadDll, MakesTheProceduresOfADllReachable) {
    // A DLL of the system that this image does not load by itself.
    char dll[] = "msacm32.dll", proc[] = "acmGetVersion";
    char path[MAX_PATH];
    // Makes sure that a failed load further down cannot be due to a DLL that is absent from the
    // system.
    ASSERT_NE(SearchPathA(nullptr, dll, nullptr, MAX_PATH, path, nullptr), 0u) << "the file exists";
    // If something had loaded the DLL already, the lookup before LoadDll would succeed and the
    // test would prove nothing.
    ASSERT_EQ(GetModuleHandleA(dll), nullptr);
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 0, dll, Len(dll), proc, Len(proc)), 0) << "not loaded, so not found";

    bool ok = false;
    Kernel_LoadDll(dll, Len(dll), &ok);
    EXPECT_TRUE(ok);
    HMODULE h = GetModuleHandleA(dll);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Kernel_ThisDllObj(procedureMode, 0, dll, Len(dll), proc, Len(proc)),
              Adr(reinterpret_cast<void*>(GetProcAddress(h, proc))));
    // Two failed lookups would both give 0 and pass the comparison above, so the result is checked
    // against 0 too.
    EXPECT_NE(Kernel_ThisDllObj(procedureMode, 0, dll, Len(dll), proc, Len(proc)), 0);

    // Set to true first, so that the false below has to come from the call.
    ok = true;
    char missing[] = "NoSuchLibrary.dll";
    // 18 is the 17 characters of the name and its terminator.
    Kernel_LoadDll(missing, 18, &ok);
    EXPECT_FALSE(ok);
}

TEST(GetDllArea, LoadAddressAndImageSize) {
    HMODULE kernel32 = GetModuleHandleA("KERNEL32");
    // A module handle is the address at which the image is mapped, so its headers can be read in
    // place: e_lfanew leads from the DOS header to the NT headers, which hold the expected image
    // size.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(kernel32);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const uint8_t*>(kernel32) + dos->e_lfanew);
    int32_t beg = -1, size = -1;
    Kernel_GetDllArea(Var("KERNEL32"), 9, &beg, &size);
    EXPECT_EQ(beg, Adr(kernel32));
    EXPECT_EQ(size, static_cast<int32_t>(nt->OptionalHeader.SizeOfImage));
    EXPECT_GT(size, 0);

    // The -1 values show that for a library that is not loaded both outputs are written as 0, not
    // left alone.
    beg = size = -1;
    char missing[] = "NoSuchLibrary";
    Kernel_GetDllArea(missing, 14, &beg, &size);
    EXPECT_EQ(beg, 0);
    EXPECT_EQ(size, 0);
}

TEST(DllNames, ANameWithoutItsTerminatorTrapsBeforeWindowsReadsIt) {
    // Eight letters fill the array and leave no place for a terminator. The length passed is 8, so
    // the kernel can tell that the name does not end within its array.
    static char name[8] = {'K', 'E', 'R', 'N', 'E', 'L', '3', '2'};
    char kernel32[] = "KERNEL32";
    bool ok = false;
    int32_t beg, size;
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_LoadDll(name, 8, &ok); })), trap::indexOutOfRange);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_GetDllArea(name, 8, &beg, &size); })), trap::indexOutOfRange);
    // The library name is passed with its full length 9, so the trap must come from the procedure
    // name.
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_ThisDllObj(procedureMode, 0, kernel32, 9, name, 8); })),
              trap::indexOutOfRange);
}

// A module's strings are read only up to the end of the arrays they came in.
TEST(MessageBoxExport, ATextOrCaptionWithoutItsTerminatorTrapsBeforeTheBox) {
    static char unterminated[4] = {'a', 'b', 'c', 'd'};
    char caption[] = "Veltrane";
    // Each call has one good string and one without an end, so text and caption are tested apart.
    // The trap here is badArgument, not the indexOutOfRange of the DLL names.
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_MessageBox(0, unterminated, 4, caption, Len(caption), MB_OK); })),
              trap::badArgument);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { Kernel_MessageBox(0, caption, Len(caption), unterminated, 4, MB_OK); })),
              trap::badArgument);
}

}  // namespace vt::kernel
