/*
 * Checks generated C++ interface headers by compiling module source against them. The fixture
 * writes the headers for Kernel and Shapes into a temporary directory, and Compiles puts the
 * Shapes header in front of a source text and reports whether the compiler accepts it. One source
 * that agrees with the declarations must pass, and copies of it with a single change must fail.
 * The remaining tests need no compiler: they check which layout texts are refused, by the parser
 * or when the header is written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cxx_interface.h"
#include "declarations.h"

namespace {

namespace fs = std::filesystem;

const char* declarations = R"(module Shapes
import Kernel
type Rec = record size 8
  field a: int32 @0
type P = pointer to record size 4
  field n: int32 @0
  method 1 Grow(x: int8, in by: Rec): bool
  method 2 Name(out s: array of char16)
  finalizer
type Call = procedure(x: int32): bool
var count: int32
var last: P
proc Values(a: int32, b: int64, c: bool, d: ptr): int64
proc Arrays(in s: array of char16, var t: array of char8, n: Kernel.Name)
proc Records(var r: Rec, s: Rec, in k: Kernel.Module): P
proc Procedures(c: Call): Kernel.Command
)";

// Binds P to a struct the module defines itself, which is why the definitions below take Shape*
// for P. Rec has no binding, so they use the generated decl::Shapes::Rec.
const char* layouts = "# Shapes' layouts\ninclude abi/module.h\nP struct vt::shapes::Shape\n";

// Definitions as a module writes them: in a namespace of its own, against
// its generated interface, with the flags of the linked modules.
const char* matching = R"(namespace vt::shapes {
struct Shape { int32_t n; };
extern "C" {
int32_t Shapes_count;
Shape* Shapes_last;
int64_t __stdcall Shapes_Values(int32_t, int64_t, bool, void*) { return 0; }
void __stdcall Shapes_Arrays(const char16_t*, int32_t, char*, int32_t, const char*) {}
Shape* __stdcall Shapes_Records(decl::Shapes::Rec*, const abi::RecordType*, const decl::Shapes::Rec*, const abi::RecordType*,
                                abi::Module* const*) { return nullptr; }
decl::Kernel::Command __stdcall Shapes_Procedures(bool(__stdcall*)(int32_t)) { return nullptr; }
bool __stdcall Shapes_P_Grow(Shape*, int8_t, const decl::Shapes::Rec*, const abi::RecordType*) { return false; }
void __stdcall Shapes_P_Name(Shape*, char16_t*, int32_t) {}
void __stdcall Shapes_P_FINALIZE(Shape*) {}
}
// A typed call through the slot, as an importer writes it.
bool Grown(Shape* p, const decl::Shapes::Rec* r) { return decl::Shapes::P_Grow(p, 3, r, nullptr); }
}  // namespace vt::shapes
)";

class CxxInterface : public testing::Test {
protected:
    void SetUp() override {
        // The process id alone is enough for the name, because tests in one process run one after
        // another and TearDown deletes the directory between them.
        dir_ = fs::temp_directory_path() / ("vt_cxx_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        vt::sdk::Universe u;
        // Shapes refers to types of Kernel, so both are added before resolve, and both headers are
        // written to the directory that the compiler searches.
        u.add(vt::sdk::readDeclarations(std::string(VT_SOURCE_DIR) + "/kernel/Kernel.decl"));
        u.add(vt::sdk::parseDeclarations("Shapes.decl", declarations));
        u.resolve();
        Write("Kernel_decl.h", vt::sdk::writeDeclHeader(u, u.module("Kernel"), vt::sdk::readLayouts(VT_SOURCE_DIR "/kernel/Kernel.layouts")));
        Write("Shapes_decl.h", vt::sdk::writeDeclHeader(u, u.module("Shapes"), vt::sdk::parseLayouts("Shapes.layouts", layouts)));
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

    bool Compiles(const std::string& source) {
        Write("module.cpp", source);
        // The -include option places the generated declarations ahead of the source. Each extern
        // "C" definition then redeclares a name the compiler has already seen, and a different
        // type for it is an error.
        std::string cmd = std::string(VT_MINGW_GXX) + " -std=c++20 -c -Wall -Wextra -pedantic-errors -fno-exceptions -include " +
                          (dir_ / "Shapes_decl.h").string() + " -I " + dir_.string() + " -I " VT_SOURCE_DIR "/sdk -o " +
                          (dir_ / "module.o").string() + " " + (dir_ / "module.cpp").string() + " 2>" + (dir_ / "log").string();
        // False stands for any failure, even a compiler that cannot be started. The test that
        // expects success is what shows that the failures elsewhere come from the changed text.
        return std::system(cmd.c_str()) == 0;
    }

    fs::path dir_;
};

TEST_F(CxxInterface, DefinitionsAsDeclaredCompile) { EXPECT_TRUE(Compiles(matching)); }

// Each definition that strays from its declaration in one way does not compile.
TEST_F(CxxInterface, ADefinitionThatDiffersFromItsDeclarationDoesNotCompile) {
    // Each case replaces one piece of the matching source, and the piece must be spelled exactly
    // as it is there. "Shape*, int8_t, const", for example, occurs in the definition of
    // Shapes_P_Grow and widens its first parameter to 32 bits.
    struct Case {
        const char* what;
        const char* from;
        const char* to;
    } cases[] = {
        {"a value's type", "Shapes_Values(int32_t, int64_t,", "Shapes_Values(int32_t, int32_t,"},
        {"the result", "int64_t __stdcall Shapes_Values", "int32_t __stdcall Shapes_Values"},
        {"bool as a word", "int64_t, bool, void*", "int64_t, int32_t, void*"},
        {"an in array written to", "Shapes_Arrays(const char16_t*", "Shapes_Arrays(char16_t*"},
        {"an open array without its length", "const char16_t*, int32_t, char*", "const char16_t*, char*"},
        {"a record without its tag", "Shapes_Records(decl::Shapes::Rec*, const abi::RecordType*,", "Shapes_Records(decl::Shapes::Rec*,"},
        {"a method's receiver", "Shapes_P_Grow(Shape*", "Shapes_P_Grow(void*"},
        {"a method's parameter", "Shape*, int8_t, const", "Shape*, int32_t, const"},
        {"a variable's type", "int32_t Shapes_count;", "int64_t Shapes_count;"},
        {"a procedure type's parameter", "Shapes_Procedures(bool(__stdcall*)(int32_t))", "Shapes_Procedures(bool(__stdcall*)(int64_t))"},
    };
    for (const Case& c : cases) {
        std::string source = matching;
        size_t at = source.find(c.from);
        // Stops when an edit of the matching source has left a case without its text; replace
        // would otherwise throw on the missing position.
        ASSERT_NE(at, std::string::npos) << c.what;
        source.replace(at, std::string(c.from).size(), c.to);
        EXPECT_FALSE(Compiles(source)) << c.what;
    }
}

TEST(Layouts, RefusesWhatItCannotRead) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"P\n", "x.layouts:1: expected"},
        {"# comment\nP a b\n", "x.layouts:2: expected"},
        {"P struct NoNamespace\n", "x.layouts:1: expected"},
        {"P struct vt::\n", "x.layouts:1: expected"},
        {"P vt::A\nP vt::B\n", "x.layouts:2: P is bound twice"},
        {"P vt::A extra words\n", "x.layouts:1: expected"},
    };
    for (const Case& c : cases) {
        try {
            vt::sdk::parseLayouts("x.layouts", c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const vt::sdk::DeclError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(Layouts, BindOnlyRecordsOfTheModule) {
    vt::sdk::Universe u;
    u.add(vt::sdk::parseDeclarations("M.decl", "module M\ntype R = record size 4\ntype P = pointer to record size 4\ntype A = array 2 of int32\n"));
    u.resolve();
    const vt::sdk::ModuleDecl& m = u.module("M");
    EXPECT_NO_THROW(vt::sdk::writeDeclHeader(u, m, vt::sdk::parseLayouts("l", "R vt::A\nP struct vt::B\n")));
    // Both texts have the same form as the accepted "R vt::A", and the parser is given no
    // declarations to compare them with. The refusal therefore has to come from writeDeclHeader,
    // which knows that A is an array and that Missing is not declared.
    for (const char* text : {"A vt::A\n", "Missing vt::A\n"})
        EXPECT_THROW(vt::sdk::writeDeclHeader(u, m, vt::sdk::parseLayouts("l", text)), vt::sdk::DeclError) << text;
}

}  // namespace
