// Makes mutants of code files for the mutation campaign: each a copy of
// one good file (chosen in turn) with one to three changes placed by a
// seeded generator, so that a run is repeatable. A mutant keeps its
// module's name, so that the shell runs it with the original's commands.
// Two classes, counted apart by the campaign:
//   loader  changes what the loader reads and can check: the header, the
//           meta and descriptor blocks, the fixup lists, the import
//           sections, and the words of the code block that fixups patch;
//   code    one byte of machine code that no fixup touches, which no loader
//           can see.
//   mutants OUT_DIR SEED FIRST COUNT GOOD.kmc...
// writes OUT_DIR/N.kmc for N from FIRST and prints one line per mutant:
// "N GOOD_INDEX CLASS WHAT".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "abi/refblock.h"
#include "code_file_edit.h"
#include "code_file_reader.h"

namespace {

using namespace vt::loader::test;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "mutants: %s\n", why.c_str());
    std::exit(2);
}

struct Procedure {
    int32_t end;  // code offset of the first byte after it
    std::string name;
};

struct Good {
    Bytes bytes;
    std::vector<size_t> visible;  // file positions the loader reads and checks
    std::vector<size_t> code;     // code bytes no fixup touches
    size_t codeAt = 0;            // the code block's file position
    std::vector<Procedure> procedures = {};
};

// The procedures of the reference block, which starts the meta block: to
// name the procedure whose code a code mutant changed.
std::vector<Procedure> Procedures(const vt::sdk::CodeFile& f) {
    std::vector<Procedure> out;
    const Bytes& m = f.meta;
    size_t p = 0;
    auto byte = [&]() -> uint8_t { return p < m.size() ? m[p++] : 0; };
    auto num = [&] { return vt::abi::readCompressed(byte); };
    auto name = [&] {
        std::string n;
        for (uint8_t c; (c = byte()) != 0;) n += static_cast<char>(c);
        return n;
    };
    for (uint8_t b; p < m.size() && (b = byte()) != vt::abi::ref::end;) {
        if (b <= vt::abi::ref::maxPositionStep) {
            num();
        } else if (b == vt::abi::ref::procedure) {
            int32_t end = num();
            out.push_back({end, name()});
        } else {
            if (byte() == vt::abi::basicStructured) p += 4;
            num();
            name();
        }
    }
    return out;
}

std::string ProcedureAt(const Good& g, size_t at) {
    const int32_t off = static_cast<int32_t>(at - g.codeAt);
    for (const Procedure& p : g.procedures)
        if (off < p.end) return p.name;
    return "(after the last procedure)";
}

Good Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    Good g{Bytes(std::istreambuf_iterator<char>(in), {}), {}, {}};
    vt::sdk::CodeFile f;
    if (std::string why = vt::sdk::readCodeFile(g.bytes, f); !why.empty()) Fail(std::string(path) + ": " + why);
    std::vector<bool> patched(g.bytes.size(), false);
    auto mark = [&](const std::vector<vt::sdk::FixupChain>& chains) {
        for (const auto& c : chains)
            for (const auto& l : c.locations)
                for (size_t i = 0; i < (l.kind == vt::abi::fixSplit ? 8u : 4u); ++i) patched[PosOf(f, l.link) + i] = true;
    };
    for (const auto& l : f.fixupLists) mark(l);
    for (const auto& s : f.importSections)
        for (const auto& e : s.entries) mark(e.fixups);
    const size_t code = static_cast<size_t>(f.hs + f.ms + f.ds), end = code + static_cast<size_t>(f.cs);
    for (size_t at = 0; at < g.bytes.size(); ++at) (at >= code && at < end && !patched[at] ? g.code : g.visible).push_back(at);
    g.codeAt = code;
    g.procedures = Procedures(f);
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) Fail("usage: mutants OUT_DIR SEED FIRST COUNT GOOD.kmc...");
    const std::string out = argv[1];
    const uint32_t seed = static_cast<uint32_t>(std::stoul(argv[2]));
    std::mt19937 rnd;
    const int first = std::stoi(argv[3]), count = std::stoi(argv[4]);
    std::vector<Good> goods;
    for (int i = 5; i < argc; ++i) goods.push_back(Read(argv[i]));
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rnd); };
    for (int n = first; n < first + count; ++n) {
        // Each mutant from the seed and its number, whichever batch makes it.
        std::seed_seq mutantSeed{seed, static_cast<uint32_t>(n)};
        rnd.seed(mutantSeed);
        const size_t which = static_cast<size_t>(n) % goods.size();
        const Good& g = goods[which];
        Bytes b = g.bytes;
        // One in four mutants changes only machine code.
        const bool codeOnly = !g.code.empty() && pick(4) == 0;
        std::string what;
        if (codeOnly) {
            size_t at = g.code[pick(g.code.size())];
            b[at] ^= static_cast<uint8_t>(1 + pick(255));
            what = "code offset " + std::to_string(at - g.codeAt) + " in " + ProcedureAt(g, at);
        } else {
            for (size_t k = 0, changes = 1 + pick(3); k < changes; ++k) {
                size_t at = g.visible[pick(g.visible.size())];
                if (pick(3) == 0 && at + 4 <= b.size()) {
                    const uint32_t values[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, static_cast<uint32_t>(rnd())};
                    SetWord(b, at, values[pick(5)]);
                    what += "word " + std::to_string(at) + " ";
                } else {
                    b[at] ^= static_cast<uint8_t>(1 + pick(255));
                    what += "byte " + std::to_string(at) + " ";
                }
            }
            what.pop_back();
        }
        std::ofstream o(out + "/" + std::to_string(n) + ".kmc", std::ios::binary);
        o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        if (!o) Fail("cannot write mutant " + std::to_string(n));
        std::printf("%d %zu %s %s\n", n, which, codeOnly ? "code" : "loader", what.c_str());
    }
    return 0;
}
