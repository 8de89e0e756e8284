/*
 * Decodes a code file front to back into a CodeFile. Reader keeps the position in the bytes and
 * checks the space before it reads; a failed check throws Stop, whose message readCodeFile returns
 * while the parts read so far stay in the result. The order is fixed: the header gives the sizes,
 * the sizes give the blocks, and the blocks must be loaded before the fixup lists, because the
 * links of a chain are stored in the words it patches. One set of patched locations is shared by
 * the module's own lists and those of the import sections, so overlaps between them are found as
 * well.
 */
#include "code_file_reader.h"

#include <iterator>
#include <set>
#include <stdexcept>

#include "../abi/code_file.h"
#include "../abi/compressed.h"
#include "../abi/module.h"
#include "words.h"

namespace vt::sdk {

namespace {

struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Keeps a reference to the bytes, which must outlive it. The position must not pass the end of the
// bytes, as need() relies on that.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}

    size_t pos() const { return pos_; }
    void seek(size_t p) { pos_ = p; }
    [[noreturn]] void stop(const std::string& what) const { throw Stop("at file position " + std::to_string(pos_) + ": " + what); }

    // Compares with the bytes left instead of adding n to the position, so a huge n cannot wrap
    // round.
    void need(size_t n, const char* what) const {
        if (n > b_.size() - pos_) stop(std::string("the file ends inside ") + what);
    }
    int32_t word(const char* what) {
        need(4, what);
        uint32_t v = readWord(b_, pos_);
        pos_ += 4;
        return static_cast<int32_t>(v);
    }
    // The position goes back to the start before a stop, so the message names where the number
    // begins and not where it broke off.
    int32_t number(const char* what) {
        size_t start = pos_;
        int32_t v = abi::readCompressed([&]() -> uint8_t {
            if (pos_ >= b_.size()) {
                pos_ = start;
                stop(std::string("the file ends inside ") + what);
            }
            return b_[pos_++];
        });
        if (pos_ - start > 5) {
            pos_ = start;
            stop(std::string(what) + " is not a 32-bit compressed number");
        }
        return v;
    }
    // limit must not exceed the file size, because the bytes are read without a further check.
    // Callers pass the header size, checked beforehand, or the file size.
    std::string name(const char* what, size_t limit) {
        size_t start = pos_;
        std::string s;
        for (;;) {
            if (pos_ >= limit) {
                pos_ = start;
                stop(std::string(what) + " has no terminating 0");
            }
            uint8_t c = b_[pos_++];
            if (c == 0) break;
            s += static_cast<char>(c);
        }
        if (s.size() >= static_cast<size_t>(abi::nameLen)) {
            pos_ = start;
            stop(std::string(what) + " is longer than 255 bytes");
        }
        return s;
    }
    std::vector<uint8_t> bytes(int32_t n, const char* what) {
        // A negative n would become a huge size_t and stop here.
        need(static_cast<size_t>(n), what);
        std::vector<uint8_t> out(b_.begin() + pos_, b_.begin() + pos_ + n);
        pos_ += n;
        return out;
    }
    size_t size() const { return b_.size(); }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

// The words patched so far, by block and offset.
using Patched = std::set<std::pair<abi::codeFile::Block, int64_t>>;

// A fixup list: groups (link, offset) ended by 0; each chain is walked
// through the blocks. No two locations overlap, so no location is patched
// twice and no chain loops.
void readFixupList(Reader& r, const CodeFile& f, Patched& used, std::vector<FixupChain>& out) {
    for (;;) {
        int32_t link = r.number("a fixup list");
        if (link == 0) return;
        FixupChain chain;
        chain.offset = r.number("a fixup offset");
        // Stored before the chain is walked, so a stop halfway leaves the locations found so far
        // in the list.
        out.push_back(chain);
        FixupChain& c = out.back();
        while (link != 0) {
            abi::codeFile::LinkPlace p = abi::codeFile::placeOfLink(link, f.ms);
            const auto& block = blockBytes(f, p.block);
            if (p.offset < 0 || static_cast<size_t>(p.offset) + 4 > block.size())
                r.stop("the fixup link " + std::to_string(link) + " lies outside the blocks");
            // The set is sorted and its members lie at least 4 bytes apart within a block, so the
            // nearest neighbour on either side is enough to test. With 12 patched, 10 and 14
            // overlap it, while 8 and 16 are free.
            auto next = used.lower_bound({p.block, p.offset});
            bool overlaps = (next != used.end() && next->first == p.block && next->second < p.offset + 4) ||
                            (next != used.begin() && std::prev(next)->first == p.block && std::prev(next)->second > p.offset - 4);
            if (overlaps)
                r.stop("the fixup location " + std::to_string(link) + " overlaps one patched before (or the chain loops)");
            used.insert({p.block, p.offset});
            uint32_t word = readWord(block, static_cast<size_t>(p.offset));
            int32_t kind = abi::fixupKind(word);
            if (kind < abi::fixAbsolute || kind > abi::fixSplit)
                r.stop("the fixup word at link " + std::to_string(link) + " has the unknown kind " + std::to_string(kind));
            c.locations.push_back({link, kind});
            // The words of a table stand side by side and carry no link: each has its own kind,
            // and the walk goes on 4 bytes further until fixTableEnd. A table at link 100 with
            // three words visits 100, 104 and 108.
            if (kind == abi::fixTable) {
                if (p.block != Block::code) r.stop("a table fixup outside the code block at link " + std::to_string(link));
                link += 4;
            } else if (kind == abi::fixTableEnd) {
                link = 0;
            } else {
                // A next link of 0 ends the chain.
                link = abi::fixupNext(word);
            }
        }
    }
}

}  // namespace

// The value of the Block indexes the names, so they must follow the order of that enumeration.
const char* blockName(Block b) {
    static const char* const names[] = {"meta", "descriptor", "code", "variable"};
    return names[static_cast<int>(b)];
}

// Returns a reference into f. For the variable block there are no bytes to return, since the file
// gives just its size, vs.
const std::vector<uint8_t>& blockBytes(const CodeFile& f, Block b) {
    return b == Block::meta ? f.meta : b == Block::descriptor ? f.descriptor : f.code;
}

std::string readCodeFile(const std::vector<uint8_t>& bytes, CodeFile& f) {
    Reader r(bytes);
    try {
        f.tag = static_cast<uint32_t>(r.word("the tag"));
        if (f.tag != abi::codeFile::tag) {
            r.seek(0);
            r.stop("not a code file (tag " + std::to_string(f.tag) + ")");
        }
        f.processor = static_cast<uint32_t>(r.word("the processor number"));
        if (f.processor != abi::codeFile::processor) r.stop("processor " + std::to_string(f.processor) + ", not 10");
        for (int32_t* w : {&f.hs, &f.ms, &f.ds, &f.cs, &f.vs}) {
            *w = r.word("the block sizes");
            if (*w < 0) r.stop("a negative header or block size");
        }
        // Must precede the seek to hs and the reading of names up to hs, neither of which checks
        // against the file size.
        if (static_cast<size_t>(f.hs) > bytes.size()) r.stop("the header size " + std::to_string(f.hs) + " is beyond the end of the file");
        // Each import name takes at least its closing 0, so a count above the header size cannot
        // be right; refusing it here also bounds the loop below.
        size_t n = static_cast<size_t>(r.number("the number of imports"));
        if (static_cast<int32_t>(n) < 0 || n > static_cast<size_t>(f.hs)) r.stop("the number of imports " + std::to_string(static_cast<int32_t>(n)) + " does not fit the header");
        f.name = r.name("the module name", static_cast<size_t>(f.hs));
        for (size_t i = 0; i < n; ++i) f.imports.push_back(r.name("an import name", static_cast<size_t>(f.hs)));
        // The blocks start at hs, even if the names end earlier.
        r.seek(static_cast<size_t>(f.hs));
        // The first cast makes the whole sum 64 bits wide: four sizes of 1000000000 would overflow
        // 32 bits.
        if (static_cast<int64_t>(f.hs) + f.ms + f.ds + f.cs > static_cast<int64_t>(bytes.size()))
            r.stop("the blocks end beyond the end of the file, at " + std::to_string(static_cast<int64_t>(f.hs) + f.ms + f.ds + f.cs));
        f.meta = r.bytes(f.ms, "the meta block");
        f.descriptor = r.bytes(f.ds, "the descriptor block");
        f.code = r.bytes(f.cs, "the code block");
        Patched used;
        for (int i = 0; i < abi::codeFile::fixupListCount; ++i) {
            f.fixupLists.emplace_back();
            readFixupList(r, f, used, f.fixupLists.back());
        }
        // The sections carry no module name; they belong to the imports in the order of the
        // header.
        for (const std::string& module : f.imports) {
            f.importSections.push_back({module, {}});
            ImportSection& s = f.importSections.back();
            // The kernel import is excepted, so its type entries may have fixups even if its name
            // starts with the DLL prefix.
            bool dll = !module.empty() && module[0] == abi::codeFile::dllPrefix && module != abi::codeFile::kernelImport;
            for (;;) {
                int32_t mode = r.number("an import entry");
                if (mode == 0) break;
                if (mode < 1 || mode > 4) r.stop("import entry of the unknown mode " + std::to_string(mode));
                s.entries.emplace_back();
                ImportEntry& e = s.entries.back();
                e.mode = mode;
                e.name = r.name("an imported object's name", bytes.size());
                e.fprint = r.number("a fingerprint");
                // Only a type entry has this number. Reading it for another mode would shift
                // everything after it.
                if (mode == 2) e.opt = r.number("a type's opt");
                // A constant has no fixup list, not even an empty one with its closing 0.
                if (mode != 1) readFixupList(r, f, used, e.fixups);
                if (dll && mode == 2 && !e.fixups.empty()) r.stop("a DLL type entry with fixups");
            }
        }
        f.end = r.pos();
    } catch (const Stop& e) {
        return e.what();
    }
    return "";
}

}  // namespace vt::sdk
