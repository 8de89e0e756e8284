/*
 * Checks which fingerprints of an interface move when its text changes, and which must stay. A
 * small module is parsed and resolved, its fingerprints are collected in a map by name, and the
 * map is compared with that of an edited copy. Separate tests fix the values for constants and the
 * empty signature, and follow a change into a second module that uses the first.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "declarations.h"
#include "fingerprint.h"

using namespace vt::sdk;

namespace {

// An interface with a record used by value and through a pointer, a
// recursive pointer, a hidden field, a method, variables and procedures.
const std::string lib = R"(module Lib
type Point = record size 8
  field x: int32 @0
  field y: int32 @4
type Shape = pointer to record size 16
  field origin: Point @0
  field next: Shape @8
  field cache: int32 @12 hidden
  method 1 Area(): int32
type Action = procedure(s: Shape)
var origin: Point
var first: Shape
proc Move(var p: Point, dx: int32): int32
proc Make(): Shape
proc Reset()
)";

// Every object's fingerprints, by name ("T" and "T#2" for types).
std::map<std::string, int32_t> fingerprints(const std::string& text) {
    // A new universe for each text keeps fingerprints of one version from reaching another.
    Universe u;
    u.add(parseDeclarations("Lib.decl", text));
    u.resolve();
    const ModuleDecl& m = u.module("Lib");
    std::map<std::string, int32_t> out;
    // The types include the records behind pointers, so "Shape^" gets entries beside "Shape".
    for (const auto& t : m.types) {
        out[t->name] = t->fprint;
        out[t->name + "#2"] = t->fprint2;
    }
    // A variable is entered with the fingerprint of its type, so origin changes whenever Point
    // does.
    for (const VarDecl& v : m.vars) out[v.name] = u.typeFingerprint(v.type);
    for (const ProcDecl& p : m.procs) out[p.name] = u.signatureFingerprint(p.sig);
    return out;
}

// Works on a copy and changes the first occurrence only. When the text to replace is missing, the
// expectation names it and replace then throws, so a case cannot run on an unedited interface.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

}  // namespace

TEST(Fingerprint, IntegerConstantsAreRotatedLeftByOneBit) {
    EXPECT_EQ(constantFingerprint(1), 2);
    EXPECT_EQ(constantFingerprint(-1), -1);
    EXPECT_EQ(constantFingerprint(0), 0);
    // The top bit comes back as bit 0. A plain shift would give 0 here, the same as for the
    // constant 0.
    EXPECT_EQ(constantFingerprint(INT32_MIN), 1);
    EXPECT_EQ(constantFingerprint(0x40000000), INT32_MIN);
}

TEST(Fingerprint, TheEmptySignatureIsFourAndOnlyIt) {
    auto fp = fingerprints(lib + "type Command = procedure()\nproc Count(): int32\nproc Take(n: int32)\nproc TakeRef(var n: int32)\n");
    EXPECT_EQ(fp["Reset"], 4);
    EXPECT_EQ(fp["Command"], 4) << "a procedure type's fingerprint is its signature's";
    for (const char* p : {"Count", "Take", "TakeRef", "Move", "Make"}) EXPECT_NE(fp[p], 4) << p;
    EXPECT_NE(fp["Take"], fp["TakeRef"]) << "the mode counts";
    EXPECT_NE(fp["Take"], fp["Count"]) << "a parameter is not a result";
}

// What an importer was linked against must differ from the changed
// interface exactly where the change reaches.
TEST(Fingerprint, AChangeReachesEverythingThatDependsOnIt) {
    struct {
        const char* what;
        std::string changed;
        // Point is held by value in Shape, so its changes reach Shape and from there Action, first
        // and Make. A change to one procedure's signature stays with that procedure. A hidden
        // field reaches only the second fingerprint of the record that declares it, not even that
        // of the pointer Shape.
        std::vector<std::string> differ;  // everything else stays
    } cases[] = {
        {"a field offset", replaced(replaced(lib, "x: int32 @0", "x: int32 @4"), "y: int32 @4", "y: int32 @0"),
         {"Point", "Point#2", "Shape", "Shape#2", "Shape^", "Shape^#2", "Action", "Action#2", "origin", "first", "Move", "Make"}},
        {"a field type", replaced(lib, "y: int32 @4", "y: set @4"),
         {"Point", "Point#2", "Shape", "Shape#2", "Shape^", "Shape^#2", "Action", "Action#2", "origin", "first", "Move", "Make"}},
        {"a parameter type", replaced(lib, "dx: int32", "dx: set"), {"Move"}},
        {"a parameter mode", replaced(lib, "var p: Point", "in p: Point"), {"Move"}},
        {"a result type", replaced(lib, "Move(var p: Point, dx: int32): int32", "Move(var p: Point, dx: int32): int64"), {"Move"}},
        {"a result type named", replaced(lib, "Make(): Shape", "Make(): Point"), {"Make"}},
        {"a method's result", replaced(lib, "Area(): int32", "Area(): int64"),
         {"Shape", "Shape#2", "Shape^", "Shape^#2", "Action", "Action#2", "first", "Make"}},
        {"a record size", replaced(lib, "record size 16", "record size 20"),
         {"Shape", "Shape#2", "Shape^", "Shape^#2", "Action", "Action#2", "first", "Make"}},
        {"a hidden field", replaced(lib, "cache: int32 @12 hidden", "cache: ptr @12 hidden"), {"Shape^#2"}},
        {"a parameter's name", replaced(lib, "dx: int32", "delta: int32"), {}},
    };
    auto before = fingerprints(lib);
    for (auto& c : cases) {
        auto after = fingerprints(c.changed);
        // Both directions are checked: a listed name must change and an unlisted one must not.
        // at() throws if a name is gone from the edited interface.
        for (const auto& [name, fp] : before) {
            bool differs = std::find(c.differ.begin(), c.differ.end(), name) != c.differ.end();
            if (differs) EXPECT_NE(after.at(name), fp) << c.what << ": " << name << " kept its fingerprint";
            else EXPECT_EQ(after.at(name), fp) << c.what << ": " << name << " changed";
        }
    }
}

TEST(Fingerprint, TheSameInterfaceGetsTheSameFingerprintsInAnyOrder) {
    // The types in reverse order: a recursive pointer's fingerprint does not depend on where the computation starts.
    std::string types = lib.substr(lib.find("type Point"), lib.find("var origin") - lib.find("type Point"));
    std::string point = types.substr(0, types.find("type Shape")), shape = types.substr(types.find("type Shape"), types.find("type Action") - types.find("type Shape"));
    // The order becomes Action, Shape, Point, so Action and Shape now name types declared further
    // down. Variables and procedures keep their places after the types.
    std::string reordered = "module Lib\n" + types.substr(types.find("type Action")) + shape + point + lib.substr(lib.find("var origin"));
    auto a = fingerprints(lib), b = fingerprints(reordered);
    EXPECT_EQ(a, b) << reordered;
    EXPECT_NE(a["Shape^"], a["Shape^#2"]) << "a record's second fingerprint covers its hidden fields";
}

TEST(Fingerprint, ATypeOfAnotherModuleCountsWithItsStructure) {
    auto user = [](const std::string& libText) {
        Universe u;
        u.add(parseDeclarations("Lib.decl", libText));
        // Use reaches Point through Box, which holds it by value, so the change in Lib lies two
        // steps away while User's own text stays the same.
        u.add(parseDeclarations("User.decl", "module User\nimport Lib\ntype Box = record size 8\n  field p: Lib.Point @0\nproc Use(b: Box)\n"));
        u.resolve();
        return u.signatureFingerprint(u.module("User").procs[0].sig);
    };
    // Two universes built separately must agree, so a fingerprint cannot depend on anything that
    // differs between them, such as an address.
    EXPECT_EQ(user(lib), user(lib));
    // Only the field's type changes; its offset and the record's size stay, so neither of them can
    // account for the difference.
    EXPECT_NE(user(lib), user(replaced(lib, "y: int32 @4", "y: real32 @4")));
}
