// The loader's engine on code files made by hand: the header, the seven
// fixup kinds, the import sections, and damaged files, each of which must
// end in its result code with the module's memory given back. Built with
// the address and undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "code_file_builder.h"
#include "memory_env.h"

namespace vt::loader::test {

namespace {

// What is left of one load. The blocks and the allocation state are copied out of the MemoryEnv,
// which is local to Load.
struct Loaded {
    Failure f;
    Header h;
    std::vector<uint8_t> desc, mod;
    bool memoryKept;
};

// The default import for tests that do not care what they import. A leading $ makes it a DLL,
// except for the name "$$" itself.
FakeModule Echo(const std::string& name) {
    FakeModule m;
    m.echo = true;
    m.dll = name[0] == '$' && name != "$$";
    return m;
}

// Runs one file through the loader: make supplies a fake module for an import's name, and prepare
// may change the environment first.
Loaded Load(const CodeFileBuilder& b, std::function<FakeModule(const std::string&)> make = Echo,
            std::function<void(MemoryEnv&)> prepare = nullptr) {
    MemoryEnv env(b.Bytes());
    // Runs after the environment has the file's bytes and before anything is loaded, so that a
    // test can make the allocation fail. An empty function is skipped.
    if (prepare) prepare(env);
    Loaded l;
    l.f = LoadAll(env, l.h, make);
    l.desc = env.desc;
    l.mod = env.mod;
    l.memoryKept = env.allocated;
    return l;
}

// Drops the upper byte of each character, which is enough for the ASCII names used in these tests.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

// A module with 32 bytes of code whose descriptor is bound.
CodeFileBuilder Module(std::vector<std::string> imports = {}) {
    CodeFileBuilder b;
    b.imports = std::move(imports);
    // The fill value matters: TheSevenKinds reads these bytes back as 0x90909090. The descriptor's
    // code size has to follow the new length, since a size other than the header's is damage.
    b.code.assign(32, 0x90);
    PutWord(b.desc, offsetof(abi::Module, codeSize), 32);
    // Comes after the imports are set, because it sizes the meta block by their number, and
    // descriptor links count from the end of that block. An import added later would shift what
    // the links mean.
    b.BindDescriptor();
    return b;
}

// Where the code block is loaded: straight after the meta block, without padding. With no imports
// the meta block has 16 + 0 + 1 = 17 bytes, so the code starts at modBase + 17. Call it once the
// builder's meta block has its final size.
uint32_t CodeAt(const CodeFileBuilder& b) { return modBase + static_cast<uint32_t>(b.meta.size()); }

}  // namespace

TEST(LoaderEngine, AWellFormedModuleGetsItsDescriptorBound) {
    CodeFileBuilder b = Module();
    Loaded l = Load(b);
    ASSERT_EQ(l.f.res, done);
    EXPECT_TRUE(l.memoryKept);
    EXPECT_EQ(Narrow(l.h.name), "M");
    const auto* m = reinterpret_cast<const abi::Module*>(l.desc.data());
    EXPECT_EQ(m->refBlock.value, modBase);
    EXPECT_EQ(m->exportDir.value, modBase + CodeFileBuilder::exportAt);
    EXPECT_EQ(m->code.value, CodeAt(b));
    // The variable block follows the 32 bytes of code directly, and both fields are bound to its
    // start with addend 0.
    EXPECT_EQ(m->data.value, CodeAt(b) + 32);
    EXPECT_EQ(m->varOrigin, CodeAt(b) + 32);
}

// Each kind at code offsets 4 and up; the target is the code block (adr).
TEST(LoaderEngine, TheSevenKinds) {
    CodeFileBuilder b = Module();
    const int code = abi::codeFile::codeList;
    // The first patched word is at 4 because a link of 0 ends a list, so offset 0 cannot start a
    // chain. Its fill bytes stay as they are for the indirect read below.
    b.Mark(4, abi::fixAbsolute, 0);
    b.lists[code].push_back({4, 12});
    // A relative field counts from its own end. The target is adr and the field is at adr + 8, so
    // the result is -12, or 0xFFFFFFF4, wherever the module is loaded.
    b.Mark(8, abi::fixRelative, 0);
    b.lists[code].push_back({8, 0});
    // A table: two kind 103 words and a kind 104 word, each with its own addend.
    b.Mark(12, abi::fixTable, 1);
    b.Mark(16, abi::fixTable, 2);
    b.Mark(20, abi::fixTableEnd, 3);
    // The 99 must show up in none of the three words: a table word takes its addend from the low
    // 24 bits of its own chain word, here 1, 2 and 3.
    b.lists[code].push_back({12, 99});
    // 102 reads the word at adr + offset (the code block's first word);
    // 105 the word at adr + 2, plus offset: bytes 2 to 5 of the meta block.
    b.Mark(24, abi::fixIndirect, 0);
    b.lists[code].push_back({24, 0});
    b.Mark(28, abi::fixIndirectPlus, 0);
    // The sum is 0x2424 + 5 = 0x2429, the two '$' being the low bytes of a little-endian word.
    b.lists[abi::codeFile::metaList].push_back({28, 5});
    Loaded l = Load(b);
    ASSERT_EQ(l.f.res, done);
    uint32_t adr = CodeAt(b);
    size_t at = b.meta.size();
    EXPECT_EQ(GetWord(l.mod, at + 4), adr + 12);
    EXPECT_EQ(GetWord(l.mod, at + 8), adr - (adr + 8) - 4) << "the displacement from the end of the field";
    EXPECT_EQ(GetWord(l.mod, at + 12), adr + 1);
    EXPECT_EQ(GetWord(l.mod, at + 16), adr + 2);
    EXPECT_EQ(GetWord(l.mod, at + 20), adr + 3);
    EXPECT_EQ(GetWord(l.mod, at + 24), 0x90909090u);
    EXPECT_EQ(GetWord(l.mod, at + 28), 0x2424u + 5) << "the bytes '$', '$', 0, 0";
}

TEST(LoaderEngine, ASplitAddressOverTwoWords) {
    CodeFileBuilder b = Module();
    b.Mark(4, abi::fixSplit, 0);
    // The chain word at 4 takes up the whole first word, so the upper half that belongs there is
    // kept in the low half of the second. After the fixup 0x1234 is back above the high part, and
    // 0xABCD stays above the low part.
    PutWord(b.code, 8, 0xABCD1234);
    // Large enough for the addend 0x8000 to lie inside the variable block. The descriptor's data
    // size has to change with it, or the file counts as damaged.
    b.vs = 0x10000;
    PutWord(b.desc, offsetof(abi::Module, dataSize), 0x10000);
    b.lists[abi::codeFile::variableList].push_back({4, 0x8000});
    Loaded l = Load(b);
    ASSERT_EQ(l.f.res, done);
    uint32_t x = CodeAt(b) + 32 + 0x8000;
    // The low part is signed, so the high part must make up for a negative one. For x = 0x18031,
    // lo is -0x7FCF and hi is 2, and 2 * 65536 - 0x7FCF gives x again.
    int32_t lo = static_cast<int16_t>(x & 0xFFFF);
    uint32_t hi = (x - static_cast<uint32_t>(lo)) >> 16;
    size_t at = b.meta.size();
    EXPECT_EQ(GetWord(l.mod, at + 8), 0xABCD0000u | (static_cast<uint32_t>(lo) & 0xFFFF));
    EXPECT_EQ(GetWord(l.mod, at + 4), 0x12340000u | (hi & 0xFFFF));
}

TEST(LoaderEngine, ALongModuleNameIsComparedAsItsFirst255Characters) {
    CodeFileBuilder b = Module();
    b.name = std::string(300, 'x');
    // The builder's descriptor ends 4 bytes into the name, so it is extended to the full field,
    // whose last byte stays 0 as the terminator. This moves no link, since the descriptor block
    // comes after the meta block in the numbering of links.
    b.desc.resize(offsetof(abi::Module, name) + abi::nameLen, 0);
    std::memset(b.desc.data() + offsetof(abi::Module, name), 'x', abi::nameLen - 1);
    Loaded l = Load(b);
    EXPECT_EQ(l.f.res, done);
    EXPECT_EQ(Narrow(l.h.name), std::string(255, 'x'));
    // The name read is what the loader compares with the name it was asked
    // for, which a module's name field holds cut to 255 characters too.
    auto asked = [](const std::u16string& n) {
        std::u16string field(nameLen, u'\0');
        detail::CopyName(n.c_str(), field.data());
        return field;
    };
    // The limit is tried from both sides: a different 256th character still counts as the same
    // name, a different 255th does not. A name of 254 characters differs by its length.
    struct Case {
        const char* what;
        std::u16string name;
        bool same;
    } cases[] = {
        {"the same 300 characters", std::u16string(300, u'x'), true},
        {"the same first 255, then others", std::u16string(255, u'x') + std::u16string(45, u'y'), true},
        {"exactly the first 255", std::u16string(255, u'x'), true},
        {"another 9th character", std::u16string(8, u'x') + u'y' + std::u16string(291, u'x'), false},
        {"another 200th character", std::u16string(199, u'x') + u'y' + std::u16string(100, u'x'), false},
        {"another 255th character", std::u16string(254, u'x') + u'y' + std::u16string(45, u'x'), false},
        {"the first 254", std::u16string(254, u'x'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameName(l.h.name, asked(c.name).c_str()), c.same) << c.what;
}

TEST(LoaderEngine, ImportsAreBoundAndTheImportArrayFilled) {
    CodeFileBuilder b = Module({"B", "$KERNEL32"});
    b.Mark(4, abi::fixAbsolute, 0);
    b.Mark(8, abi::fixRelative, 0);
    // One section per import, in the order of the names. The leading numbers are modes and have to
    // agree with the object ids below: 4 for P, 3 for v, 1 for c. The entries for v and c patch
    // nothing and are only looked up.
    b.sections = {{{4, "P", 44, 0, {{4, 0}}}, {3, "v", 7, 0, {}}, {1, "c", 2, 0, {}}},
                  {{4, "GetStdHandle", 0, 0, {{8, 0}}}}};
    auto make = [](const std::string& name) {
        FakeModule m;
        m.dll = name[0] == '$';
        m.descriptor = 0x70001000;
        m.objects["P"] = {44, 0x40, abi::makeObjId(1, abi::Visibility::exported, abi::Mode::procedure), 0};
        m.objects["v"] = {7, 8, abi::makeObjId(2, abi::Visibility::exported, abi::Mode::variable), 6};
        m.objects["c"] = {2, 0, abi::makeObjId(3, abi::Visibility::exported, abi::Mode::constant), 0};
        m.dllProcs["GetStdHandle"] = 0x7C801000;
        return m;
    };
    Loaded l = Load(b, make);
    ASSERT_EQ(l.f.res, done);
    size_t at = b.meta.size();
    // P lies at 0x40 in the imported module, and its address goes into the word unchanged because
    // the fixup is absolute with addend 0.
    EXPECT_EQ(GetWord(l.mod, at + 4), 0x60000040u);
    EXPECT_EQ(GetWord(l.mod, at + 8), 0x7C801000u - (CodeAt(b) + 8) - 4);
    // The import array has one word per import, so B's descriptor address is at 16 and the word of
    // $KERNEL32 at 20.
    EXPECT_EQ(GetWord(l.mod, CodeFileBuilder::importsAt), 0x70001000u);
    EXPECT_EQ(GetWord(l.mod, CodeFileBuilder::importsAt + 4), 0u) << "a DLL import leaves NIL";
}

// Failures of binding: the code, the import and the object it names.
TEST(LoaderEngine, ImportFailuresNameTheObject) {
    struct Case {
        const char* what;
        // A missing anonymous type does not end the section. With P after it the result is
        // anonymousMissing, but with the missing Q after it the result is objNotFound and names Q.
        std::vector<ImportEntry> section;
        bool dll;
        int32_t res;
        // The name the failure must carry, empty where no object is to be named.
        std::string object;
    } cases[] = {
        {"fingerprint differs", {{4, "P", 45, 0, {}}}, false, illegalFPrint, "P"},
        {"object missing", {{4, "Q", 44, 0, {}}}, false, objNotFound, "Q"},
        {"another mode", {{3, "P", 44, 0, {}}}, false, objNotFound, "P"},
        {"type not exported", {{2, "Hidden^", 9, 2, {}}}, false, objNotFound, "Hidden^"},
        {"second fingerprint", {{2, "T", 11, 1, {}}}, false, done, ""},
        {"anonymous type missing, the section read on", {{2, "", 12345, 1, {}}, {4, "P", 44, 0, {}}}, false,
         anonymousMissing, ""},
        {"anonymous type missing, then an object", {{2, "", 12345, 1, {}}, {4, "Q", 44, 0, {}}}, false, objNotFound, "Q"},
        {"DLL procedure missing", {{4, "Nothing", 0, 0, {}}}, true, objNotFound, "Nothing"},
        {"DLL variable", {{3, "GetStdHandle", 0, 0, {}}}, true, objNotFound, "GetStdHandle"},
        {"DLL type with fixups", {{2, "T", 0, 0, {{4, 0}}}}, true, objNotFound, "T"},
        {"DLL type without fixups", {{2, "T", 0, 0, {}}}, true, done, ""},
        {"unknown mode", {{7, "X", 0, 0, {}}}, false, syntaxError, ""},
        {"a chain of an import that leaves the code block", {{4, "P", 44, 0, {{64, 0}}}}, false, syntaxError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeFileBuilder b = Module({c.dll ? "$KERNEL32" : "B"});
        // Gives the case of a DLL type with fixups a valid chain at 4, so that its failure comes
        // from the import and not from a bad chain word.
        b.Mark(4, abi::fixAbsolute, 0);
        b.sections = {c.section};
        auto make = [&](const std::string&) {
            FakeModule m;
            m.dll = c.dll;
            // The fingerprint is 44, so an entry asking for 45 finds the object but is refused
            // with illegalFPrint, while one asking for P as a variable ends in objNotFound.
            m.objects["P"] = {44, 0, abi::makeObjId(1, abi::Visibility::exported, abi::Mode::procedure), 0};
            // The entry asks for the matching fingerprint 9, which leaves the hidden visibility as
            // the reason for the failure.
            m.objects["Hidden^"] = {9, 9, abi::makeObjId(2, abi::Visibility::hidden, abi::Mode::type), foreignBase};
            // T carries 10 and 11. The second fingerprint case asks for 11 with opt 1 and must
            // succeed.
            m.objects["T"] = {10, 11, abi::makeObjId(3, abi::Visibility::exported, abi::Mode::type), foreignBase};
            m.dllProcs["GetStdHandle"] = 0x7C801000;
            return m;
        };
        Loaded l = Load(b, make);
        EXPECT_EQ(l.f.res, c.res);
        // The memory stays allocated exactly when the load succeeds; after a failure it must have
        // been given back.
        EXPECT_EQ(l.memoryKept, c.res == done);
        if (c.res != done) {
            // Damage is the importer's own: no import and no object named.
            EXPECT_EQ(l.f.import, c.res == syntaxError ? -1 : 0);
            EXPECT_EQ(Narrow(l.f.object), c.object);
        }
    }
}

// A file cut anywhere in its import section is damage of the importer, not
// an object that its import lacks, whatever the cut-off entry reads as.
TEST(LoaderEngine, AnImportSectionCutShortIsDamage) {
    CodeFileBuilder b = Module({"B"});
    b.sections = {{{4, "P", 44, 0, {}}, {4, "Q", 45, 0, {}}}};
    const std::vector<uint8_t> whole = b.Bytes();
    auto make = [](const std::string&) {
        FakeModule m;
        // Both objects exist with the fingerprints the entries ask for, so the cut is the only
        // thing that can make a load fail.
        m.objects["P"] = {44, 0, abi::makeObjId(1, abi::Visibility::exported, abi::Mode::procedure), 0};
        m.objects["Q"] = {45, 4, abi::makeObjId(2, abi::Visibility::exported, abi::Mode::procedure), 0};
        return m;
    };
    {
        // The uncut file has to load first, or the failures below would say nothing about the cut.
        MemoryEnv env(whole);
        Header h;
        ASSERT_EQ(LoadAll(env, h, make).res, done);
    }
    // The section is the file's last part: 2 entries of at least 5 bytes, and its end.
    for (size_t cut = whole.size() - 11; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The shortest copy lacks the last 11 bytes, the longest only the byte that ends the
        // section, so even a missing end mark counts as damage.
        MemoryEnv env(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        Header h;
        Failure f = LoadAll(env, h, make);
        EXPECT_EQ(f.res, syntaxError);
        EXPECT_EQ(f.import, -1);
        EXPECT_FALSE(env.allocated);
    }
}

// Binds the descriptor's word at field through the list to the addend offset instead.
void Rebind(CodeFileBuilder& b, size_t field, int list, int32_t offset) {
    // The old chain must go before the new one is added, because two chains for the same word are
    // damage in themselves and would hide the damage a case is about.
    for (auto& l : b.lists)
        for (auto it = l.begin(); it != l.end(); ++it)
            if (it->link == b.DescLink(field)) {
                // Erasing invalidates the iterator, hence the break; the outer loop then goes on
                // with the next list.
                l.erase(it);
                break;
            }
    b.AbsoluteFixup(list, b.DescLink(field), offset);
}

// Damage of every kind ends in its result code, and the memory is given back.
TEST(LoaderEngine, DamagedFilesEndInAResultCode) {
    using Damage = std::function<void(CodeFileBuilder&)>;
    // Each damage is applied to a bound module with 32 bytes of code and no imports. Positive
    // links are code offsets, so 28 is the last whole word; negative ones run through the 17 bytes
    // of the meta block and on into the descriptor block.
    struct Case {
        const char* what;
        Damage damage;
        int32_t res;
    } cases[] = {
        {"wrong tag", [](auto& b) { b.tag = 0x12345678; }, syntaxError},
        {"wrong processor", [](auto& b) { b.processor = 9; }, syntaxError},
        {"negative meta size", [](auto& b) { b.ms = -4; }, syntaxError},
        {"descriptor block beyond the window", [](auto& b) { b.ds = blockWindow + 1; }, syntaxError},
        {"meta and code beyond the window", [](auto& b) { b.ms = blockWindow / 2 + 1, b.cs = blockWindow / 2; }, syntaxError},
        {"a variable block other than the descriptor's", [](auto& b) { b.vs = 32; }, syntaxError},
        {"a variable block too large for memory",
         [](auto& b) {
             b.vs = INT32_MAX;
             // The descriptor agrees with the header, so that the mismatch check does not answer
             // first and the result comes from the allocation.
             PutWord(b.desc, offsetof(abi::Module, dataSize), INT32_MAX);
         },
         noMem},
        {"a negative variable block", [](auto& b) { b.vs = -1; }, syntaxError},
        {"more imports than the header holds", [](auto& b) { b.importCount = 1000000; }, syntaxError},
        {"blocks cut short", [](auto& b) { b.cs = 4096; }, syntaxError},
        {"a link beyond the code block", [](auto& b) { b.lists[4].push_back({32, 0}); }, syntaxError},
        {"a word that crosses the end of the code block", [](auto& b) { b.lists[4].push_back({30, 0}); }, syntaxError},
        {"a word that crosses the end of the meta block",
         [](auto& b) { b.lists[4].push_back({-static_cast<int32_t>(b.meta.size()) + 2, 0}); }, syntaxError},
        {"a link beyond the descriptor block",
         [](auto& b) { b.lists[4].push_back({-static_cast<int32_t>(b.meta.size() + b.desc.size()), 0}); }, syntaxError},
        {"the smallest link", [](auto& b) { b.lists[4].push_back({INT32_MIN, 0}); }, syntaxError},
        {"two lists patch one word",
         [](auto& b) {
             // Once the first list has patched the word, it holds an address and no longer a kind
             // and a next link.
             b.AbsoluteFixup(4, 4, 0);
             b.lists[5].push_back({4, 0});
         },
         syntaxError},
        {"a chain that loops",
         [](auto& b) {
             // The word at 4 leads to 8 and the one at 8 back to 4, so the chain never reaches the
             // link 0 that would end it.
             b.Mark(4, abi::fixAbsolute, 8);
             b.Mark(8, abi::fixAbsolute, 4);
             b.lists[4].push_back({4, 0});
         },
         syntaxError},
        {"a split address at the end of its block",
         [](auto& b) {
             // The second word of the split address would lie at 32, just past the code block.
             b.Mark(28, abi::fixSplit, 0);
             b.lists[4].push_back({28, 0});
         },
         syntaxError},
        {"a split address whose second word is patched too",
         [](auto& b) {
             // The split address at 4 covers bytes 4 to 11, and its next link, 8, names its own
             // second word.
             b.Mark(4, abi::fixSplit, 8);
             b.Mark(8, abi::fixAbsolute, 0);
             b.lists[4].push_back({4, 0});
         },
         syntaxError},
        {"an unknown kind",
         [](auto& b) {
             // The kinds run from 100 to 106, so 99 is just below the first.
             b.Mark(4, 99, 0);
             b.lists[4].push_back({4, 0});
         },
         syntaxError},
        {"a table outside the code block",
         [](auto& b) {
             b.Mark(b.DescLink(offsetof(abi::Module, ext)), abi::fixTable, 0);
             b.lists[4].push_back({b.DescLink(offsetof(abi::Module, ext)), 0});
         },
         syntaxError},
        // Into words that nothing else patches: the table would end well.
        {"a table in the descriptor block, ended by a kind 104 word",
         [](auto& b) {
             // A table goes on at link + 4. Descriptor links are negative, so that is 4 bytes
             // lower in the block: the table starts at compiled + 8 and finds its end at compiled
             // + 4.
             b.Mark(b.DescLink(offsetof(abi::Module, compiled) + 8), abi::fixTable, 0);
             b.Mark(b.DescLink(offsetof(abi::Module, compiled) + 4), abi::fixTableEnd, 0);
             b.lists[4].push_back({b.DescLink(offsetof(abi::Module, compiled) + 8), 0});
         },
         syntaxError},
        {"a table that runs off the code block",
         [](auto& b) {
             // Fills the seven words from 4 to 28 with kind 103 and no kind 104, so the next word
             // would be at 32, outside the block.
             for (int32_t at = 4; at < 32; at += 4) b.Mark(at, abi::fixTable, 0);
             b.lists[4].push_back({4, 0});
         },
         syntaxError},
        {"an indirect read of an unreadable word",
         [](auto& b) {
             b.Mark(4, abi::fixIndirect, 0);
             b.lists[0].push_back({4, 0});
         },
         syntaxError},
        {"an indirect read past the end of the blocks",
         [](auto& b) {
             b.Mark(4, abi::fixIndirectPlus, 0);
             b.lists[5].push_back({4, 15});
             // Without variables nothing follows the code, so the word at adr + 2 that kind 105
             // reads lies outside the module's blocks.
             b.vs = 0;
             PutWord(b.desc, offsetof(abi::Module, dataSize), 0);
         },
         syntaxError},
        {"the import count of the descriptor differs", [](auto& b) { PutWord(b.desc, offsetof(abi::Module, importCount), 1); },
         syntaxError},
        {"an export directory larger than its block", [](auto& b) { PutWord(b.meta, CodeFileBuilder::exportAt, 3); }, syntaxError},
        {"a reference block without its end", [](auto& b) { b.meta[4] = 0x55; }, syntaxError},
        {"a code range outside the blocks", [](auto& b) { PutWord(b.desc, offsetof(abi::Module, codeSize), 4096); }, syntaxError},
        {"a descriptor shorter than the module record", [](auto& b) { b.desc.resize(64); }, syntaxError},
        {"a reference block that does not start the meta block", [](auto& b) { Rebind(b, offsetof(abi::Module, refBlock), 2, 4); },
         syntaxError},
        {"a code block that is not the code block", [](auto& b) { Rebind(b, offsetof(abi::Module, code), 4, 4); }, syntaxError},
        {"variables that are not the variable block", [](auto& b) { Rebind(b, offsetof(abi::Module, data), 5, 4); }, syntaxError},
        {"a code size other than the header's", [](auto& b) { PutWord(b.desc, offsetof(abi::Module, codeSize), 16); }, syntaxError},
        {"a descriptor named otherwise than its header", [](auto& b) { b.desc[offsetof(abi::Module, name)] = 'N'; }, syntaxError},
        {"a terminator outside the code block", [](auto& b) { b.AbsoluteFixup(2, b.DescLink(offsetof(abi::Module, term)), 0); },
         syntaxError},
        {"an addend beyond its block",
         [](auto& b) {
             b.Mark(4, abi::fixAbsolute, 0);
             // The code block has 32 bytes, so 33 points beyond its end; the 12 in TheSevenKinds
             // is accepted.
             b.lists[4].push_back({4, 33});
         },
         syntaxError},
        {"an addend to an entry point",
         [](auto& b) {
             b.Mark(4, abi::fixRelative, 0);
             // List 0 leads to entry points and not to a block, so an addend that would be in
             // range for the code block is refused here.
             b.lists[0].push_back({4, 8});
         },
         syntaxError},
        {"a table addend beyond its block",
         [](auto& b) {
             // The addend comes from the chain word and is signed: -3 would point 3 bytes before
             // the code block. The list's own 0 plays no part.
             b.Mark(4, abi::fixTableEnd, -3);
             b.lists[4].push_back({4, 0});
         },
         syntaxError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since the damage changes the builder.
        CodeFileBuilder b = Module();
        c.damage(b);
        Loaded l = Load(b);
        EXPECT_EQ(l.f.res, c.res);
        // No case in this table ends in done, so this asks every time that the memory is given
        // back.
        EXPECT_EQ(l.memoryKept, c.res == done);
    }
}

TEST(LoaderEngine, ACompressedNumberLongerThanFiveBytesIsDamage) {
    CodeFileBuilder b = Module();
    MemoryEnv env(b.Bytes());
    Header h;
    Blocks blocks;
    // The blocks come from an intact file and are read step by step, so that Fixup can be called
    // alone on a list of its own.
    ASSERT_EQ(ReadHeader(env, h, [](int32_t, const char16_t*) { return true; }), done);
    ASSERT_EQ(ReadBlocks(env, h, blocks), done);
    // The top bit says that another byte follows. Five bytes of 7 bits already hold 35 bits, more
    // than a 32-bit number needs, so a sixth is refused.
    std::vector<uint8_t> tail = {0x81, 0x81, 0x81, 0x81, 0x81, 0x01};
    MemoryEnv list(tail);
    EXPECT_EQ(Fixup(list, blocks, 0, detail::anySpan), syntaxError);
    // LoadAll is not used here, so the test has to release the blocks itself, after Fixup has
    // finished with them.
    ReleaseBlocks(env, blocks, true);
    EXPECT_FALSE(env.allocated);
}

// What the format allows that looks odd: a variable block beyond the window
// of the blocks read (it is not read), a DLL constant (it binds nothing), a
// lone kind 104 word in the descriptor block.
TEST(LoaderEngine, WhatTheFormatAllows) {
    CodeFileBuilder b = Module({"$KERNEL32"});
    // For the descriptor block even blockWindow + 1 is damage, but the variable block has no bytes
    // in the file and may be larger. The data size is set to match.
    b.vs = blockWindow + 16;
    PutWord(b.desc, offsetof(abi::Module, dataSize), static_cast<uint32_t>(b.vs));
    b.sections = {{{1, "MAX_PATH", 520}}};
    // Outside a table too, kind 104 takes its addend from its own word: the 8 here, not the 0 in
    // the list, gives CodeAt(b) + 8.
    b.Mark(b.DescLink(offsetof(abi::Module, ext)), abi::fixTableEnd, 8);
    b.lists[abi::codeFile::codeList].push_back({b.DescLink(offsetof(abi::Module, ext)), 0});
    Loaded l = Load(b);
    ASSERT_EQ(l.f.res, done);
    EXPECT_EQ(GetWord(l.desc, offsetof(abi::Module, ext)), CodeAt(b) + 8);
}

TEST(LoaderEngine, NoModuleMemoryIsNoMem) {
    // The file itself is well formed, so the refused allocation is the only cause of the result.
    Loaded l = Load(Module(), Echo, [](MemoryEnv& env) { env.failAlloc = true; });
    EXPECT_EQ(l.f.res, noMem);
}

}  // namespace vt::loader::test
