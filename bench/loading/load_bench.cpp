// The loading benchmark's body: the generated modules Bm0000, Bm0001, ...
// in Code/ beside the image, loaded in order through Kernel.ThisMod with
// ThisObject of each one's three exports, the same modules with line
// information (Bl0000, Bl0001, ...), and as many DLLs Dl0000.dll,
// ... in dlls/ beside it, loaded with LoadLibrary and GetProcAddress of the
// same three exports. Each module or DLL imports the one before it, loaded
// by then, and its system's own (Kernel, KERNEL32). A round loads 100 and
// then 1000 of each, calls P of the last one (which goes down the whole
// chain) and unloads them again, the last first; each round's figures are
// printed, in microseconds per module, the modules with line information
// against those without it too. Then the process ends: exit
// code 0, or 2 when something failed.
#include <windows.h>

#include <cstdint>

#include "abi/module.h"
#include "bench/print.h"
#include "boot/linked_module.h"

using namespace vt::bench;
using vt::abi::Module;

namespace {

constexpr int rounds = 4;  // even: each order as often
constexpr int counts[] = {100, 1000};
constexpr int most = 1000;
const char* const exports[] = {"P", "Q", "R"};

using Proc = int(__stdcall*)(int);
using DllProc = int (*)(int);

const Module* modules[most];
HMODULE dlls[most];
char dllDir[MAX_PATH];
int dllDirLen;
uint64_t frequency;

[[noreturn]] void Fail(const char* why) {
    Print(why);
    Print("\r\n");
    Kernel_Quit(2);
    for (;;) Sleep(INFINITE);
}

// "Bm" or "Dl" and four digits.
void NameOf(const char* prefix, int i, char* to) {
    to[0] = prefix[0], to[1] = prefix[1];
    for (int d = 5; d >= 2; --d, i /= 10) to[d] = static_cast<char>('0' + i % 10);
    to[6] = 0;
}

// The time of count loads and lookups; P of the last must count the chain.
uint64_t LoadModules(const char* prefix, int count) {
    Proc p = nullptr;
    uint64_t start = Now();
    for (int i = 0; i < count; ++i) {
        char name[8];
        char16_t wide[8];
        NameOf(prefix, i, name);
        for (int k = 0; k < 7; ++k) wide[k] = static_cast<uint8_t>(name[k]);
        Module* m = Kernel_ThisMod(wide, 7);
        if (!m) Fail("a module was not loaded");
        modules[i] = m;
        for (const char* e : exports) {
            const vt::abi::ObjDesc* o = Kernel_ThisObject(m, e, 2);
            if (!o) Fail("an export of a module was not found");
            if (e[0] == 'P') p = reinterpret_cast<Proc>(m->procOrigin + static_cast<uint32_t>(o->offset));
        }
    }
    uint64_t t = Now() - start;
    if (p(0) != count) Fail("P of the last module is wrong");
    for (int i = count - 1; i >= 0; --i) Kernel_UnloadMod(const_cast<Module*>(modules[i]));
    return t;
}

uint64_t LoadDlls(int count) {
    DllProc p = nullptr;
    uint64_t start = Now();
    for (int i = 0; i < count; ++i) {
        NameOf("Dl", i, dllDir + dllDirLen);
        lstrcatA(dllDir + dllDirLen, ".dll");
        HMODULE h = LoadLibraryA(dllDir);
        if (!h) Fail("a DLL was not loaded");
        dlls[i] = h;
        for (const char* e : exports) {
            FARPROC f = GetProcAddress(h, e);
            if (!f) Fail("an export of a DLL was not found");
            if (e[0] == 'P') p = reinterpret_cast<DllProc>(reinterpret_cast<void*>(f));
        }
    }
    uint64_t t = Now() - start;
    if (p(0) != count) Fail("P of the last DLL is wrong");
    for (int i = count - 1; i >= 0; --i) FreeLibrary(dlls[i]);
    return t;
}

// Hundredths of a microsecond per module.
uint64_t PerModule(uint64_t ticks, int count) { return ticks * 100000000 / frequency / static_cast<uint64_t>(count); }

}  // namespace

VT_MODULE_BODY(LoadBench) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency = static_cast<uint64_t>(f.QuadPart);
    DWORD n = GetModuleFileNameA(nullptr, dllDir, MAX_PATH);
    while (n > 0 && dllDir[n - 1] != '\\') --n;
    if (n == 0 || n + 16 > MAX_PATH) Fail("no folder of the image");
    lstrcpyA(dllDir + n, "dlls\\");
    dllDirLen = static_cast<int>(n) + 5;

    // Every round is printed: later rounds are not like the first (thousands
    // of modules loaded and unloaded before them). Per count the modules, the
    // DLLs and the modules with line information take turns at going first,
    // and the modules with and without line information go one right after
    // the other.
    for (int r = 0; r < rounds; ++r)
        for (int c = 0; c < 2; ++c) {
            static const int orders[2][3] = {{0, 2, 1}, {1, 2, 0}};
            uint64_t t[3];
            for (int which : orders[r % 2])
                t[which] = which == 1 ? LoadDlls(counts[c]) : LoadModules(which ? "Bl" : "Bm", counts[c]);
            PrintRound(c ? "loading 1000 modules, each with 3 lookups" : "loading 100 modules, each with 3 lookups",
                       "us per module", PerModule(t[0], counts[c]), PerModule(t[1], counts[c]));
            PrintRound(c ? "loading 1000 modules with line information, against without"
                         : "loading 100 modules with line information, against without",
                       "us per module", PerModule(t[2], counts[c]), PerModule(t[0], counts[c]));
        }
    Kernel_Quit(0);
}
