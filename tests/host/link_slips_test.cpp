// The common slips of a module author at link time, each with the message
// that names its cure; the same messages stand in the table of docs/sdk.md.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "c_module_fixture.h"

using namespace vt::test;

namespace {

// The linker's message must hold says and, after it, cure. Both must also stand word for word in
// the documentation, so a change of wording has to be made in all three places.
struct Slip {
    const char* what;
    // Placed between the include of module.h and an empty module body, so it needs neither of its
    // own.
    const char* code;
    bool archives;  // the runtime archive and libgcc given with -a
    const char* says;  // what went wrong
    const char* cure;  // and what to do, later in the same message
};

// Twice takes one int32, so the linker looks for _Hello_Twice@4. A second parameter turns the
// suffix into @8, and a cdecl definition has no suffix at all; the last two cases rest on this.
const Slip slips[] = {
    {"memcpy without the runtime archive",
     "char a[100], b[100];\nint32_t VT_CALL Hello_Twice(int32_t x) { __builtin_memcpy(a, b, x); return 2 * x; }\n", false,
     "undefined symbol _memcpy is no import", "the compiler calls memcpy on its own; link the SDK's runtime archive with -a .../libvt_module_runtime.a"},
    {"memset without the runtime archive",
     "char a[100];\nint32_t VT_CALL Hello_Twice(int32_t x) { __builtin_memset(a, 0, x); return 2 * x; }\n", false,
     "undefined symbol _memset is no import", "the compiler calls memset on its own; link the SDK's runtime archive with -a .../libvt_module_runtime.a"},
    {"64-bit division without libgcc",
     "volatile int64_t big = 1000000000000;\nint32_t VT_CALL Hello_Twice(int32_t x) { return (int32_t)(big / x); }\n", false,
     "undefined symbol ___divdi3 is no import", "it is a helper the compiler calls (64-bit division and the like); link the compiler's libgcc with "
     "-a $(i686-w64-mingw32-gcc -print-libgcc-file-name)"},
    {"a function of the C runtime",
     "__declspec(dllimport) int puts(const char *);\nint32_t VT_CALL Hello_Twice(int32_t x) { puts(\"x\"); return 2 * x; }\n", true,
     "undefined symbol __imp__puts is no import", "a module has neither the C runtime nor import libraries, so puts is not there; import the procedure from its Windows DLL through a declaration with VT_DLL"},
    {"a definition with other parameters", "int32_t VT_CALL Hello_Twice(int32_t x, int32_t y) { return x + y; }\n", true,
     "procedure Twice: the code defines no _Hello_Twice@4", "the code defines _Hello_Twice@8, with other parameters"},
    {"a cdecl definition", "int32_t Hello_Twice(int32_t x) { return 2 * x; }\n", true,
     "procedure Twice: the code defines no _Hello_Twice@4", "the code defines _Hello_Twice, a cdecl procedure: define it with VT_CALL"},
};

// Links the snippet in a scratch directory of its own and returns the refusal, or an empty string
// if the link succeeds.
std::string refusal(const Slip& slip) {
    Scratch s;
    vt::sdk::LinkInput in;
    in.declarations = s.write("Hello.decl", "module Hello\nproc Twice(x: int32): int32\n");
    in.objects = {s.compile("hello", std::string("#include <veltrane/module.h>\n") + slip.code + "VT_MODULE_BODY(Hello) {}\n")};
    // Left empty for the slips that are about a missing archive, so that the helper stays
    // undefined.
    if (slip.archives) in.archives = s.archives();
    in.symbolDirs = {s.dir().string()};
    try {
        vt::sdk::linkModule(in);
    } catch (const vt::sdk::LinkError& e) {
        return e.what();
    }
    return "";
}

std::string docsWithoutLineBreaks() {
    // If the file cannot be opened the text stays empty, and the documentation checks of the slips
    // fail.
    std::ifstream in(VT_SOURCE_DIR "/docs/sdk.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string flat;
    // A phrase broken across two lines is found again once the newline counts as a space. This
    // holds only if the next line has no indentation.
    for (char c : text.str()) flat += c == '\n' ? ' ' : c;
    return flat;
}

}  // namespace

TEST(LinkSlips, EachCommonSlipNamesItsCureAsTheDocsSay) {
    std::string docs = docsWithoutLineBreaks();
    for (const Slip& slip : slips) {
        std::string e = refusal(slip);
        size_t says = e.find(slip.says);
        EXPECT_NE(says, std::string::npos) << slip.what << "\ngot:    " << e << "\nwanted: " << slip.says;
        // The search starts where says was found, which enforces the order. If says is missing,
        // the start is npos and this check fails too.
        EXPECT_NE(e.find(slip.cure, says), std::string::npos) << slip.what << "\ngot:    " << e << "\nwanted: " << slip.cure;
        for (const char* part : {slip.says, slip.cure})
            EXPECT_NE(docs.find(part), std::string::npos) << slip.what << ": docs/sdk.md does not give " << part;
    }
}
