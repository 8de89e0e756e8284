#include <gtest/gtest.h>

#include "declarations.h"
#include "fingerprint.h"

using namespace vt::sdk;

namespace {

const char* kernel = R"(module Kernel
type Name = array 256 of char8
type Command = procedure()
type Hook = pointer to record size 0
type LoaderHook = pointer to record extends Hook size 1540
  field res: int32 @0
  method 1 ThisMod(in name: Name): Module abstract
type Module = pointer to record size 356 untraced
var modList: Module readonly
proc Quit(exitCode: int32)
proc Start(code: Command)
)";

Universe Resolved(std::initializer_list<std::pair<const char*, const char*>> modules) {
    Universe u;
    for (auto& [path, text] : modules) u.add(parseDeclarations(path, text));
    u.resolve();
    return u;
}

std::string ErrorOf(const char* text) {
    try {
        Resolved({{"Kernel.decl", kernel}, {"M.decl", text}});
    } catch (const DeclError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Declarations, BadListsAreRefusedWithFileAndLine) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"proc P()\n", "M.decl:1: a declaration list starts with \"module NAME\""},
        {"module M\nproc P(\n", "M.decl:2: expected parameter name"},
        {"module M\nconst c = 1\nconst c = 2\n", "M.decl:3: \"c\" is declared twice"},
        {"module M\nfield f: int32 @0\n", "M.decl:2: \"field\" outside a record"},
        {"module M\ntype R = record size 4\n  field f: int32 @4\n", "M.decl:3: field \"f\" lies outside the record"},
        {"module M\ntype R = record size 4\n  method 0 F()\n", "M.decl:3: method slots start at 1"},
        {"module M\nvar v: Kernel.Module\n", "M.decl:2: type Kernel.Module comes from a module that is not imported"},
        {"module M\nimport Kernel\nvar v: Kernel.Nothing\n", "M.decl:3: type Kernel.Nothing is not declared"},
        {"module M\ntype P = pointer to Q\ntype Q = array 2 of int8\n", "M.decl:2: P must point to a record type"},
        {"module M\nconst c = 12x\n", "M.decl:2: bad constant value \"12x\""},
        {"module M\nglobal g: int32 readonly\n", "M.decl:2: only exported variables are read-only"},
        {"module M\nproc P(r: anyrec)\n", "M.decl:2: anyrec is only a parameter passed by reference"},
        {"module M\nvar v: anyrec\n", "M.decl:2: anyrec is only a parameter passed by reference"},
        {"module M\nproc P(var a: array 2 of anyrec)\n", "M.decl:2: anyrec is only a parameter passed by reference"},
    };
    for (auto& c : cases) {
        std::string e = ErrorOf(c.text);
        EXPECT_NE(e.find(c.message), std::string::npos) << "got: " << e << "\nwanted: " << c.message;
    }
}

TEST(Declarations, LevelsAndStackLayout) {
    Universe u = Resolved({{"Kernel.decl", kernel},
                           {"M.decl", "module M\nimport Kernel\ntype H = pointer to record extends Kernel.LoaderHook size 1540\n"}});
    const ModuleDecl& m = u.module("M");
    EXPECT_EQ(m.findType("H^")->level, 2);
    EXPECT_EQ(u.module("Kernel").findType("LoaderHook^")->level, 1);

    auto bytes = [&](const char* sig) {
        Universe v = Resolved({{"Kernel.decl", kernel}, {"T.decl", (std::string("module T\nimport Kernel\ntype R = record size 8\nproc P") + sig + "\n").c_str()}});
        return v.signatureBytes(v.module("T").procs[0].sig, false);
    };
    EXPECT_EQ(bytes("()"), 0);
    EXPECT_EQ(bytes("(x: int32)"), 4);
    EXPECT_EQ(bytes("(x: int64)"), 8);
    EXPECT_EQ(bytes("(var x: int64)"), 4);           // by reference: its address
    EXPECT_EQ(bytes("(var: int64, out out: int64)"), 12);  // mode words as parameter names
    EXPECT_EQ(bytes("(var r: R)"), 8);               // a record by reference: address and tag
    EXPECT_EQ(bytes("(r: R)"), 8);                   // a record by value travels the same way
    EXPECT_EQ(bytes("(var r: anyrec)"), 8);          // a record of any type: address and tag
    EXPECT_EQ(bytes("(in s: array of char16)"), 8);  // an open array: address and length
    EXPECT_EQ(bytes("(n: Kernel.Name)"), 4);         // a fixed array by value: its address
    EXPECT_EQ(bytes("(m: Kernel.Module, c: Kernel.Command)"), 8);
}

TEST(Declarations, FingerprintsFollowTheInterface) {
    Universe u = Resolved({{"Kernel.decl", kernel}});
    const ModuleDecl& k = u.module("Kernel");
    EXPECT_EQ(u.module("Kernel").findType("Command")->form, TypeDecl::Form::procedure);
    EXPECT_NE(k.findType("LoaderHook^")->fprint, k.findType("LoaderHook^")->fprint2);
    EXPECT_NE(u.signatureFingerprint(k.procs[0].sig), u.signatureFingerprint(k.procs[1].sig));

    // The same procedure with another parameter type has another fingerprint.
    Universe changed = Resolved({{"Kernel.decl", std::string(kernel).replace(std::string(kernel).find("exitCode: int32"), 15, "exitCode: int16").c_str()}});
    EXPECT_NE(u.signatureFingerprint(k.procs[0].sig), changed.signatureFingerprint(changed.module("Kernel").procs[0].sig));
}

TEST(SymbolFiles, ReadBackToTheSameInterface) {
    Universe u = Resolved({{"Kernel.decl", kernel}});
    std::string kms = writeSymbolFile(u, u.module("Kernel"));
    Universe again = Resolved({{"Kernel.kms", kms.c_str()}});
    EXPECT_EQ(writeSymbolFile(again, again.module("Kernel")), kms);
    EXPECT_NE(kms.find("proc Start(code: Kernel.Command) fprint="), std::string::npos) << kms;
}

TEST(SymbolFiles, ARecordedFingerprintMustMatchItsDeclaration) {
    Universe u = Resolved({{"Kernel.decl", kernel}});
    std::string kms = writeSymbolFile(u, u.module("Kernel"));
    std::string fp = "fprint=" + std::to_string(u.signatureFingerprint(u.module("Kernel").procs[0].sig));
    kms.replace(kms.find(fp), fp.size(), "fprint=12345");
    try {
        Resolved({{"Kernel.kms", kms.c_str()}});
        FAIL() << "a changed fingerprint was accepted";
    } catch (const DeclError& e) {
        EXPECT_NE(std::string(e.what()).find("recorded fingerprint of Quit does not match"), std::string::npos) << e.what();
    }
}
