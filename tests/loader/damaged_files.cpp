// Makes damaged code files from good ones, for loading into the real image:
// each copy gets a name of its own (the same length, in the header and in
// the module descriptor, so that nothing else moves) and one kind of damage,
// chosen in turn and placed by a seeded generator, so that a run is
// repeatable. A renamed copy without damage comes first and last for each
// good file.
//   damaged_files OUT_DIR SEED PER_FILE GOOD.kmc...
// writes OUT_DIR/NAME.kmc and prints one line "NAME KIND" per file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "abi/compressed.h"
#include "abi/module.h"
#include "code_file_edit.h"
#include "code_file_reader.h"

namespace {

using namespace vt::loader::test;
using vt::sdk::CodeFile;

const char* const kinds[] = {"truncated", "flipped", "chain-word", "size", "overlap", "lists", "descriptor", "kind", "count"};
constexpr int kindCount = sizeof kinds / sizeof kinds[0];

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "damaged_files: %s\n", why.c_str());
    std::exit(2);
}

struct Victim {
    Bytes bytes;
    CodeFile file;
    std::vector<int32_t> links;  // every chain location of the six lists and the import sections
};

Victim Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    Victim v{Bytes(std::istreambuf_iterator<char>(in), {}), {}, {}};
    if (!in.eof() && !in.good()) Fail(std::string(path) + ": cannot be read");
    std::string why = vt::sdk::readCodeFile(v.bytes, v.file);
    if (!why.empty()) Fail(std::string(path) + ": " + why);
    auto add = [&](const std::vector<vt::sdk::FixupChain>& chains) {
        for (const auto& c : chains)
            for (const auto& l : c.locations) v.links.push_back(l.link);
    };
    for (const auto& list : v.file.fixupLists) add(list);
    for (const auto& s : v.file.importSections)
        for (const auto& e : s.entries) add(e.fixups);
    if (v.links.size() < 2) Fail(std::string(path) + ": fewer than two fixup locations");
    return v;
}

// "D" and then lowercase letters, as long as the old name.
std::string NameFor(int n, size_t length) {
    std::string s(length, 'a');
    s[0] = 'D';
    for (size_t i = length - 1; i > 0; --i, n /= 26) s[i] = static_cast<char>('a' + n % 26);
    if (n != 0) Fail("too many files for names of " + std::to_string(length) + " characters");
    return s;
}

struct Damager {
    std::mt19937 rnd;
    int32_t Pick(int32_t from, int32_t to) { return std::uniform_int_distribution<int32_t>(from, to)(rnd); }
    int32_t Link(const Victim& v) { return v.links[static_cast<size_t>(Pick(0, static_cast<int32_t>(v.links.size()) - 1))]; }

    void Apply(int kind, const Victim& v, Bytes& b) {
        const CodeFile& f = v.file;
        const int32_t codeAt = f.hs + f.ms + f.ds, listsAt = codeAt + f.cs, size = static_cast<int32_t>(b.size());
        switch (kind) {
            case 0: b.resize(static_cast<size_t>(Pick(0, size - 1))); break;
            case 1: {  // any byte but those of the code block, which no loader can check
                int32_t at = Pick(0, size - 1 - f.cs);
                if (at >= codeAt) at += f.cs;
                b[static_cast<size_t>(at)] ^= static_cast<uint8_t>(Pick(1, 255));
                break;
            }
            case 2: b[PosOf(f, Link(v)) + static_cast<size_t>(Pick(0, 3))] ^= static_cast<uint8_t>(Pick(1, 255)); break;
            case 3: {
                const int32_t values[] = {-1, INT32_MIN, (1 << 24) + 1, INT32_MAX, size, Pick(0, 1 << 24)};
                int32_t field = Pick(2, 6);
                int32_t value = values[Pick(0, 5)];
                if (Pick(0, 2) == 0) value = static_cast<int32_t>(Word(b, 4 * static_cast<size_t>(field))) + Pick(-8, 8);
                SetWord(b, 4 * static_cast<size_t>(field), static_cast<uint32_t>(value));
                break;
            }
            case 4: {  // a chain that goes on into another's word, into its own, or 4 bytes on
                int32_t a = Link(v), to;
                switch (Pick(0, 2)) {
                    case 0: do to = Link(v); while (to == a); break;
                    case 1: to = a; break;
                    default: to = Link(v) + (Pick(0, 1) ? 4 : -4); break;
                }
                size_t at = PosOf(f, a);
                SetWord(b, at, (Word(b, at) & 0xFF000000u) | (static_cast<uint32_t>(to) & 0xFFFFFFu));
                break;
            }
            case 5: b[static_cast<size_t>(Pick(listsAt, size - 1))] = static_cast<uint8_t>(Pick(0, 255)); break;
            case 6: {
                constexpr int32_t words = offsetof(vt::abi::Module, name) / 4;
                const uint32_t values[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(Pick(0, INT32_MAX))};
                SetWord(b, static_cast<size_t>(f.hs + f.ms + 4 * Pick(0, words - 1)), values[Pick(0, 3)]);
                break;
            }
            case 7: {  // a fixup kind outside 100 to 106 in a chain's word
                int32_t kind = Pick(0, 248);
                b[PosOf(f, Link(v)) + 3] = static_cast<uint8_t>(kind < 100 ? kind : kind + 7);
                break;
            }
            default: {  // another import count, the header size moved with it so that the blocks stay in place
                const int32_t n = static_cast<int32_t>(f.importSections.size());
                const int32_t values[] = {-1, INT32_MIN, INT32_MAX, 0, n - 1, n + 1, n + Pick(2, 1000)};
                Bytes count;
                vt::abi::writeCompressed(count, values[Pick(0, 6)]);
                size_t end = CountEnd(b);
                Bytes out(b.begin(), b.begin() + 28);
                out.insert(out.end(), count.begin(), count.end());
                out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(end), b.end());
                SetWord(out, 8, static_cast<uint32_t>(f.hs + static_cast<int32_t>(out.size()) - size));
                b = std::move(out);
                break;
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) Fail("usage: damaged_files OUT_DIR SEED PER_FILE GOOD.kmc...");
    std::string out = argv[1];
    Damager d{std::mt19937(static_cast<uint32_t>(std::stoul(argv[2])))};
    int perFile = std::stoi(argv[3]);
    int count = 0;
    for (int i = 4; i < argc; ++i) {
        Victim v = Read(argv[i]);
        for (int k = -1; k <= perFile; ++k) {
            Bytes b = v.bytes;
            std::string name = NameFor(count++, v.file.name.size());
            Rename(v.file, b, name);
            bool damaged = k >= 0 && k < perFile;
            if (damaged) d.Apply(k % kindCount, v, b);
            std::ofstream o(out + "/" + name + ".kmc", std::ios::binary);
            o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
            if (!o) Fail("cannot write " + out + "/" + name + ".kmc");
            std::printf("%s %s\n", name.c_str(), damaged ? kinds[k % kindCount] : "none");
        }
    }
    return 0;
}
