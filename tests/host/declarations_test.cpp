/*
 * Runs short declaration texts through parsing, Universe::add and resolve, then checks the message
 * of what is refused or the values computed from what is accepted. Each test builds its universes
 * through a helper that adds the texts in order and resolves once at the end. The fixed Kernel
 * text supplies the hooks, procedure types and pointers that the test modules refer to. Symbol
 * files take the same path: they are written from a resolved universe and parsed again like any
 * declaration text.
 */
#include <gtest/gtest.h>

#include "declarations.h"
#include "fingerprint.h"

using namespace vt::sdk;

namespace {

// Tests depend on details of this text: Quit must stay procs[0] and Start procs[1], and "exitCode:
// int32" must occur, since one test replaces it. The record behind a pointer type has no name of
// its own and is looked up as the pointer's name with "^", as in "LoaderHook^".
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

// Resolving waits until each text is added, so a module can refer to types of another. A DeclError
// from parsing or resolving passes through to the caller. The path given here is the one that
// messages begin with, as in "M.decl:2:".
Universe Resolved(std::initializer_list<std::pair<const char*, const char*>> modules) {
    Universe u;
    for (auto& [path, text] : modules) u.add(parseDeclarations(path, text));
    u.resolve();
    return u;
}

// An empty result means that the text was accepted. Only DeclError is caught, so an exception of
// another kind still fails the test.
std::string ErrorOf(const std::string& text) {
    try {
        Resolved({{"Kernel.decl", kernel}, {"M.decl", text.c_str()}});
    } catch (const DeclError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Declarations, BadListsAreRefusedWithFileAndLine) {
    struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"proc P()\n", "M.decl:1: a declaration list starts with \"module NAME\""},
        {"module M\nproc P(\n", "M.decl:2: expected parameter name"},
        {"module M\nconst c = 1\nconst c = 2\n", "M.decl:3: \"c\" is declared twice"},
        {"module M\nfield f: int32 @0\n", "M.decl:2: \"field\" outside a record"},
        {"module M\ntype R = record size 4\n  field f: int32 @4\n", "M.decl:3: field \"f\" (offset 4, 4 bytes) lies outside the record R of 4 bytes"},
        {"module M\ntype R = record size 6\n  field f: int32 @4\n", "M.decl:3: field \"f\" (offset 4, 4 bytes) lies outside the record R of 6 bytes"},
        {"module M\ntype R = record size 8\n  field a: array 2 of int32 @4\n", "M.decl:3: field \"a\" (offset 4, 8 bytes) lies outside"},
        {"module M\ntype R = record size 8\n  field f: int32 @-4\n", "M.decl:3: field \"f\" lies outside the record"},
        {"module M\ntype R = record size -5\n", "M.decl:2: record size -5: a record has 0 to 2147483647 bytes, or -1 when it may not be allocated"},
        {"module M\ntype R = record size 4294967295\n", "M.decl:2: bad record size \"4294967295\""},
        {"module M\ntype R = record size -2147483648\n", "M.decl:2: record size -2147483648: a record has 0 to"},
        {"module M\ntype R = record size 8\n  field r: R @0\n", "M.decl:2: R contains M.R, which contains R"},
        {"module M\ntype A = array 2 of B\ntype B = record size 8\n  field a: A @0\n", "M.decl:3: B contains M.A, which contains B (a type cannot contain itself)"},
        {"module M\ntype B = record size 8\ntype R = record extends B size 12\n  field f: int32 @4\n",
         "M.decl:4: field \"f\" at offset 4 overlaps the 8 bytes of the base type M.B"},
        {"module M\ntype B = record size 8\ntype R = record extends B size 4\n", "M.decl:3: R has 4 bytes, fewer than its base type M.B (8)"},
        {"module M\ntype R = record size 8\n  field s: array of int8 @0\n", "M.decl:3: field \"s\": an open array is only a parameter"},
        {"module M\ntype S = array of char16\nvar v: S\n", "M.decl:3: variable v: an open array is only a parameter"},
        {"module M\nvar v: array 4 of array of int8\n", "M.decl:2: variable v: an open array is only a parameter"},
        {"module M\nvar v: array 2000000000 of array 2000000000 of array 2000000000 of int32\n", "M.decl:2: variable v is larger than 2147483647 bytes"},
        {"module M\nimport Kernel\nvar v: array 100000 of array 100000 of Kernel.Module\n", "M.decl:3: variable v is larger than"},
        {"module M\ntype P = pointer to record size 8\nvar v: array 2000000 of P\n", "M.decl:3: variable v holds more than 1048576 pointers"},
        {"module M\ntype R = record size 8\n  method 2000000000 F()\n", "M.decl:3: method slot 2000000000 above 1023"},
        {"module M\nproc " + std::string(300, 'p') + "()\n", "M.decl:2: procedure name longer than 255 bytes"},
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
        // The wanted message is searched for as a part, so a case may leave out the end of a long
        // one.
        EXPECT_NE(e.find(c.message), std::string::npos) << "got: " << e << "\nwanted: " << c.message;
    }
}

TEST(Declarations, WhatIsAllowedAtTheLimits) {
    // Each text stands just inside a rule. Field f at 4 ends exactly at byte 8, and g at 6 shares
    // its last two bytes, because fields of one record may overlap while those of a base may not.
    // P may contain P because a pointer takes 4 bytes whatever it points to. The large array holds
    // no pointers, so only its 4000000 bytes count.
    for (const char* text : {
             "module M\ntype R = record size -1\n  field f: int32 @100\n",  // may not be allocated: no end to check
             "module M\ntype R = record size 8\n  field f: int32 @4\n  field g: int16 @6\n",
             "module M\ntype B = record size 8\ntype R = record extends B size 8\n",
             "module M\ntype P = pointer to record size 8\n  field next: P @0\n  field also: P @4\nvar big: array 1000000 of int32\n",
             "module M\ntype S = array of char16\nproc Take(in s: S, in t: array of array of int8)\n",
         }) {
        std::string e = ErrorOf(text);
        EXPECT_EQ(e, "") << text;
    }
}

TEST(Declarations, LevelsAndStackLayout) {
    Universe u = Resolved({{"Kernel.decl", kernel},
                           {"M.decl", "module M\nimport Kernel\ntype H = pointer to record extends Kernel.LoaderHook size 1540\n"}});
    const ModuleDecl& m = u.module("M");
    // Levels count the extensions from the root: Hook^ is 0, LoaderHook^ 1 and H^ 2, across the
    // module border.
    EXPECT_EQ(m.findType("H^")->level, 2);
    EXPECT_EQ(u.module("Kernel").findType("LoaderHook^")->level, 1);

    auto bytes = [&](const char* sig) {
        // The signature is pasted behind "proc P", so P is the only procedure and procs[0] is the
        // one measured. The c_str() pointer stays valid because the temporary string lives until
        // the whole statement has ended.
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
    // LoaderHook^ has no hidden field, and its two fingerprints differ all the same.
    EXPECT_NE(k.findType("LoaderHook^")->fprint, k.findType("LoaderHook^")->fprint2);
    EXPECT_NE(u.signatureFingerprint(k.procs[0].sig), u.signatureFingerprint(k.procs[1].sig));

    // The same procedure with another parameter type has another fingerprint.
    Universe changed = Resolved({{"Kernel.decl", std::string(kernel).replace(std::string(kernel).find("exitCode: int32"), 15, "exitCode: int16").c_str()}});
    // Each signature is fingerprinted by the universe that resolved it. The replaced text,
    // "exitCode: int32", is 15 characters long.
    EXPECT_NE(u.signatureFingerprint(k.procs[0].sig), changed.signatureFingerprint(changed.module("Kernel").procs[0].sig));
}

TEST(SymbolFiles, ReadBackToTheSameInterface) {
    Universe u = Resolved({{"Kernel.decl", kernel}});
    std::string kms = writeSymbolFile(u, u.module("Kernel"));
    Universe again = Resolved({{"Kernel.kms", kms.c_str()}});
    // Comparing the second writing with the first covers whatever the format records, without
    // listing it here.
    EXPECT_EQ(writeSymbolFile(again, again.module("Kernel")), kms);
    // The source says just Command; the symbol file names the module too, and reading it back must
    // accept Kernel's own name there.
    EXPECT_NE(kms.find("proc Start(code: Kernel.Command) fprint="), std::string::npos) << kms;
}

TEST(SymbolFiles, ARecordedFingerprintMustMatchItsDeclaration) {
    Universe u = Resolved({{"Kernel.decl", kernel}});
    std::string kms = writeSymbolFile(u, u.module("Kernel"));
    // The number is printed in decimal with its sign, as the symbol file has it. If it were not
    // found, replace would throw std::out_of_range and the test would fail instead of reading an
    // unchanged file.
    std::string fp = "fprint=" + std::to_string(u.signatureFingerprint(u.module("Kernel").procs[0].sig));
    kms.replace(kms.find(fp), fp.size(), "fprint=12345");
    try {
        Resolved({{"Kernel.kms", kms.c_str()}});
        // Without this line, a reader that ignores the recorded number would pass, as nothing
        // would be thrown.
        FAIL() << "a changed fingerprint was accepted";
    } catch (const DeclError& e) {
        EXPECT_NE(std::string(e.what()).find("recorded fingerprint of Quit does not match"), std::string::npos) << e.what();
    }
}
