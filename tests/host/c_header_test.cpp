/*
 * Generates C headers from declarations and lets the real C compiler judge them. The first test
 * takes the address of each declared procedure, then reads the object back and compares the
 * decorated names with the stack sizes the declarations give. The second generates headers for a
 * set of real modules and compiles them together. In both, declarations are added, then resolved,
 * and only then turned into headers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "c_header.h"
#include "c_module_fixture.h"
#include "coff.h"
#include "declarations.h"

using namespace vt::test;

namespace {

const char* layouts = R"(module Layouts
type R = record size 12
  field a: int32 @0
  field b: array 3 of int16 @4
  field c: char8 @11
type P = pointer to record extends R size 20
  field next: P @12
  field d: int32 @16
  method 1 Area(in other: R): int64
type Text = array of char16
type Call = procedure(x: int32): bool
const big = 1000000
var shared: R
var count: int32 readonly
proc Values(a: int32, b: int64, c: real64, d: char8, e: bool)
proc References(var a: int32, out b: int64, in c: P)
proc Records(var r: R, s: R)
proc Arrays(in t: Text, in u: array of int8, v: array 4 of int32)
proc Procedures(c: Call): Call
proc Result(): int64
# Names that are C keywords.
type Loop = record size 8
  field do: int32 @0
  field while: int32 @4
proc Keywords(do: int32, var int: int64, in case: Loop)
)";

}  // namespace

TEST(CHeader, GivesEveryProcedureItsDeclaredStackSize) {
    Scratch s;
    vt::sdk::Universe u;
    u.add(vt::sdk::parseDeclarations("Layouts.decl", layouts));
    u.resolve();
    const vt::sdk::ModuleDecl& m = u.module("Layouts");
    std::filesystem::create_directories(s.dir() / "veltrane");
    s.write("veltrane/Layouts.h", vt::sdk::writeCHeader(u, m));
    // A function that is declared but never used leaves no symbol in the object, so the array
    // refers to the procedures to force an undefined symbol for each.
    std::string refs = "#include <veltrane/Layouts.h>\nvoid *refs[] = {";
    for (const auto& p : m.procs) refs += "(void *)Layouts_" + p.name + ", ";
    refs += "(void *)Layouts_P_Area, &Layouts_shared, (void *)&Layouts_count};\n"
            "_Static_assert(Layouts_big == 1000000, \"constant\");\n"
            "_Static_assert(sizeof(Layouts_P_rec) == 20, \"extended record\");\n";
    std::string o = s.compile("refs", "#include <stddef.h>\n" + refs + "int dummy;\n");
    vt::sdk::CoffObject obj = vt::sdk::readCoff(o);
    std::map<std::string, bool> seen;
    // Section number 0 marks a symbol the object uses but does not define.
    for (const auto& sym : obj.symbols)
        if (sym.section == 0) seen[sym.name] = true;
    for (const auto& p : m.procs) {
        // The stdcall suffix counts argument bytes, small types rounded up to 4: Values takes 4 +
        // 8 + 8 + 4 + 4, so the name is _Layouts_Values@28.
        std::string want = "_Layouts_" + p.name + "@" + std::to_string(u.signatureBytes(p.sig, false));
        EXPECT_TRUE(seen.count(want)) << "no " << want;
    }
    EXPECT_TRUE(seen.count("_Layouts_P_Area@12")) << "a method: receiver, then the record's address and tag";
}

TEST(CHeader, TheLinkedModulesHeadersCompile) {
    Scratch s;
    vt::sdk::Universe u;
    for (const char* d : {"national/National.decl", "kernel/Kernel.decl", "files/Files.decl", "files/HostFiles.decl", "loader/StdLoader.decl"})
        u.add(vt::sdk::readDeclarations(std::string(VT_SOURCE_DIR) + "/" + d));
    u.resolve();
    std::filesystem::create_directories(s.dir() / "veltrane");
    std::string all;
    for (const auto& m : u.modules()) {
        s.write("veltrane/" + m->name + ".h", vt::sdk::writeCHeader(u, *m));
        all += "#include <veltrane/" + m->name + ".h>\n";
    }
    s.compile("all", "#include <stddef.h>\n" + all + "int dummy;\n");
}
