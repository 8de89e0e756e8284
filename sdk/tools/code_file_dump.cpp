/*
 * Turns the bytes of a code file into a readable listing. readCodeFile takes the bytes apart;
 * Dumper then turns the fixup chains round into a map from patched word to target, because the
 * stored word holds chain data instead of an address. With that map tables() follows the module
 * descriptor's address fields into the meta block and prints what they point to. A bad offset met
 * there throws Damaged, which dumpCodeFile turns into a closing message after the text already
 * written. The name table must be found before names are printed, and the export directory read
 * before the type descriptors, whose offsets it supplies.
 */
#include "code_file_dump.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "../abi/code_file.h"
#include "../abi/compressed.h"
#include "../abi/directory.h"
#include "../abi/module.h"
#include "../abi/refblock.h"
#include "../abi/type.h"
#include "code_file_reader.h"
#include "source_lines_dump.h"
#include "words.h"

namespace vt::sdk {

namespace {

// Thrown by Dumper::fail and caught in dumpCodeFile, so a bad offset deep inside a table ends the
// dump while the text written before it stays.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Indexed by the position of a list in CodeFile::fixupLists, so the names must keep the order in
// which the lists stand in the file.
const char* const listNames[] = {"NewRec", "NewArr", "meta", "descriptor", "code", "variables"};

const char* kindName(int32_t kind) {
    switch (kind) {
        case abi::fixAbsolute: return "absolute";
        case abi::fixRelative: return "relative";
        case abi::fixIndirect: return "word at";
        case abi::fixTable: return "table";
        case abi::fixTableEnd: return "table end";
        case abi::fixIndirectPlus: return "word at +2, plus";
        case abi::fixSplit: return "split";
    }
    return "unknown";
}

// The longest result, "0xFFFFFFFF", takes 11 bytes with its closing 0, so 16 are enough.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// What a patched word will hold once the module is loaded.
struct FixupTarget {
    std::string what;  // "meta", "Kernel.Quit", ...
    // metaTarget and exportDirectory compare this index with abi::codeFile::metaList and
    // descriptorList to tell which block the target lies in.
    int list = -1;     // one of the six lists, or -1 for an import
    int32_t offset = 0;
    int32_t kind = 0;

    // An absolute target is printed bare, other kinds get their name in front. to_string brings
    // its own minus sign, so just a positive offset needs a '+': "meta" with 16 gives "meta+16",
    // with -4 "meta-4", with 0 "meta".
    std::string text() const {
        std::string s = kind == abi::fixAbsolute ? what : std::string(kindName(kind)) + " " + what;
        if (offset > 0) s += '+';
        if (offset) s += std::to_string(offset);
        return s;
    }
};

class Dumper {
public:
    // The key is the link number of the patched word. The reader refuses overlapping locations, so
    // no entry replaces another. This also runs on a partly read file, whose lists then hold what
    // came before the stop.
    Dumper(const CodeFile& f, std::ostream& out) : f_(f), out_(out) {
        for (size_t l = 0; l < f.fixupLists.size(); ++l)
            for (const FixupChain& c : f.fixupLists[l])
                for (const ChainLocation& loc : c.locations) targets_[loc.link] = {listNames[l], static_cast<int>(l), c.offset, loc.kind};
        for (const ImportSection& s : f.importSections)
            for (const ImportEntry& e : s.entries)
                for (const FixupChain& c : e.fixups)
                    for (const ChainLocation& loc : c.locations) targets_[loc.link] = {s.module + "." + e.name, -1, c.offset, loc.kind};
    }

    void header() {
        out_ << "module " << f_.name << "\n";
        out_ << "  header " << f_.hs << " bytes, meta " << f_.ms << ", descriptor " << f_.ds << ", code " << f_.cs << ", variables "
             << f_.vs << "\n";
        out_ << "  imports";
        if (f_.imports.empty()) out_ << " none";
        for (const std::string& i : f_.imports) out_ << " " << i;
        out_ << "\n";
    }

    void tables() {
        // The fixed fields must be there, and at least one byte of the name, which for an empty
        // name is its closing 0.
        if (f_.descriptor.size() < offsetof(abi::Module, name) + 1) fail(Block::descriptor, 0, "no room for the module descriptor");
        out_ << "module descriptor (descriptor block offset 0)\n";
        auto field = [&](const char* name, size_t off) { out_ << "  " << name << ": " << value(Block::descriptor, off) << "\n"; };
        field("next", offsetof(abi::Module, next));
        out_ << "  flags: " << hex(word(Block::descriptor, offsetof(abi::Module, flags))) << "\n";
        int32_t importers = static_cast<int32_t>(word(Block::descriptor, offsetof(abi::Module, importers)));
        out_ << "  importers: " << importers << "\n";
        field("term", offsetof(abi::Module, term));
        int32_t importCount = number(Block::descriptor, offsetof(abi::Module, importCount));
        int32_t pointerCount = number(Block::descriptor, offsetof(abi::Module, pointerCount));
        out_ << "  importCount: " << importCount << ", pointerCount: " << pointerCount << "\n";
        out_ << "  codeSize: " << number(Block::descriptor, offsetof(abi::Module, codeSize))
             << ", dataSize: " << number(Block::descriptor, offsetof(abi::Module, dataSize));
        int32_t refSize = number(Block::descriptor, offsetof(abi::Module, refSize));
        out_ << ", refSize: " << refSize << "\n";
        for (auto [name, off] : {std::pair{"code", offsetof(abi::Module, code)}, {"data", offsetof(abi::Module, data)},
                                 {"refBlock", offsetof(abi::Module, refBlock)}, {"procOrigin", offsetof(abi::Module, procOrigin)},
                                 {"varOrigin", offsetof(abi::Module, varOrigin)}, {"nameTable", offsetof(abi::Module, nameTable)},
                                 {"pointerTable", offsetof(abi::Module, pointerTable)}, {"importTable", offsetof(abi::Module, importTable)},
                                 {"exportDir", offsetof(abi::Module, exportDir)}})
            field(name, off);
        out_ << "  name: \"" << string(Block::descriptor, offsetof(abi::Module, name)) << "\"\n";
        // Passing this check also bounds the import array loop below: importCount is then not
        // negative and equals the number of imported modules.
        if (importCount != static_cast<int32_t>(f_.imports.size()))
            fail(Block::descriptor, offsetof(abi::Module, importCount), "importCount differs from the header's imports");

        // Must come before exportDirectory and typeDescriptor, which print names through names_.
        names_ = metaTarget(offsetof(abi::Module, nameTable));
        // A field without an absolute fixup into the meta block gives no offset, and its table is
        // then left out without an error; the same holds for the tables below.
        if (auto at = metaTarget(offsetof(abi::Module, refBlock))) {
            referenceBlock(*at, refSize);
            dumpSourceLines(f_.meta, *at, refSize, out_);
        }
        if (auto at = metaTarget(offsetof(abi::Module, exportDir))) exportDirectory(*at);
        if (auto at = metaTarget(offsetof(abi::Module, pointerTable))) pointerTable(*at, pointerCount);
        if (auto at = metaTarget(offsetof(abi::Module, importTable))) {
            out_ << "import array (meta " << *at << ")\n";
            for (int32_t i = 0; i < importCount; ++i) out_ << "  " << i << ": " << value(Block::meta, *at + 4 * i) << "\n";
        }
        // exportDirectory has filled types_ by now. Being a set, it yields each descriptor once,
        // in ascending order of offset, even if several entries name the same type.
        for (int32_t t : types_) typeDescriptor(t);
    }

    void fixups() {
        for (size_t l = 0; l < f_.fixupLists.size(); ++l) {
            out_ << "fixups " << listNames[l] << "\n";
            chains(f_.fixupLists[l]);
        }
    }

    // An entry's mode indexes the names directly. The reader lets just 1 to 4 through, since 0
    // ends a section, so the empty first string is a placeholder.
    void imports() {
        static const char* const modes[] = {"", "const", "type", "var", "proc"};
        for (const ImportSection& s : f_.importSections) {
            out_ << "import " << s.module << "\n";
            for (const ImportEntry& e : s.entries) {
                out_ << "  " << modes[e.mode] << " " << (e.name.empty() ? "(anonymous)" : e.name) << " fprint " << e.fprint;
                if (e.mode == 2) out_ << " opt " << e.opt;
                out_ << "\n";
                chains(e.fixups);
            }
        }
    }

private:
    // Does not return, so code after a failed check may rely on the condition that was checked.
    [[noreturn]] void fail(Block b, int64_t off, const std::string& what) const {
        throw Damaged(std::string(blockName(b)) + " block offset " + std::to_string(off) + ": " + what);
    }

    const std::vector<uint8_t>& bytes(Block b) const { return blockBytes(f_, b); }

    // The offset is 64 bits wide, so adding 4 to a sum of 32-bit numbers cannot overflow. In a
    // block of 100 bytes the last offset accepted is 96.
    uint32_t word(Block b, int64_t off) const {
        const auto& v = bytes(b);
        if (off < 0 || off + 4 > static_cast<int64_t>(v.size())) fail(b, off, "a word outside the block");
        return readWord(v, static_cast<size_t>(off));
    }
    int32_t number(Block b, int64_t off) const { return static_cast<int32_t>(word(b, off)); }

    // limit is the end of the enclosing table, exclusive. It may lie before the end of the block,
    // and the offset has to stay below both.
    uint8_t byte(Block b, int64_t off, int64_t limit) const {
        if (off < 0 || off >= limit || off >= static_cast<int64_t>(bytes(b).size())) fail(b, off, "runs past its end");
        return bytes(b)[static_cast<size_t>(off)];
    }

    // The length is tested before a byte is added, so 255 bytes pass and a 256th fails. Without a
    // closing 0 the loop ends in byte(), at the limit or the end of the block.
    std::string string(Block b, int64_t off, int64_t limit = INT64_MAX) const {
        std::string s;
        for (int64_t i = off;; ++i) {
            uint8_t c = byte(b, i, limit);
            if (c == 0) return s;
            if (s.size() >= 255) fail(b, off, "a name longer than 255 bytes");
            s += static_cast<char>(c);
        }
    }

    // Looks the word up by the same link numbers the chains use. Null means that no fixup location
    // starts at this offset.
    const FixupTarget* targetAt(Block b, int64_t off) const {
        auto it = targets_.find(static_cast<int32_t>(abi::codeFile::linkOf(b, off, f_.ms)));
        return it == targets_.end() ? nullptr : &it->second;
    }

    // A word as it will be once loaded: its fixup target, or its value.
    std::string value(Block b, int64_t off) const {
        // Read before the lookup, so an offset outside the block fails here and is not looked up
        // at all.
        uint32_t w = word(b, off);
        if (const FixupTarget* t = targetAt(b, off)) return t->text();
        return std::to_string(static_cast<int32_t>(w));
    }

    // The meta offset an address field of the descriptor points to.
    std::optional<int32_t> metaTarget(size_t field) const {
        // The offset comes from the fixup and not from the stored word, which holds the kind and
        // the next link of its chain.
        const FixupTarget* t = targetAt(Block::descriptor, static_cast<int64_t>(field));
        if (!t || t->list != abi::codeFile::metaList || t->kind != abi::fixAbsolute) return std::nullopt;
        return t->offset;
    }

    std::string name(uint32_t offset) const {
        if (!names_) return "(no name table)";
        return string(Block::meta, static_cast<int64_t>(*names_) + offset);
    }

    // The directory is a count word followed by entries of 16 bytes: fingerprint at 0, offset or
    // second fingerprint at 4, id at 8, type at 12. The low four bits of the id are the mode and
    // the next four the visibility, so a low byte of 0x12 means a type with visibility 1.
    void exportDirectory(int32_t at) {
        int32_t num = number(Block::meta, at);
        out_ << "export directory (meta " << at << "): " << num << " entries\n";
        // Computed in 64 bits, so a huge count cannot wrap. Three entries at meta offset 100 need
        // 100 + 4 + 48 = 152 bytes of meta block.
        if (num < 0 || num > abi::maxDirectoryEntries || static_cast<int64_t>(at) + 4 + 16LL * num > f_.ms)
            fail(Block::meta, at, "an export directory of " + std::to_string(num) + " entries does not fit the meta block");
        static const char* const modes[] = {"?", "const", "type", "var", "proc", "field"};
        std::string previous;
        for (int32_t i = 0; i < num; ++i) {
            int64_t e = at + 4 + 16LL * i;
            uint32_t id = word(Block::meta, e + 8);
            uint32_t mode = id & 15;
            std::string n = name(abi::objNameOffset(id));
            out_ << "  " << (n.empty() ? "(anonymous)" : n) << " " << (mode <= 5 ? modes[mode] : "?") << " vis " << (id >> 4 & 15) << " fprint "
                 << number(Block::meta, e) << " " << (mode == 2 ? "fprint2 " : "offset ") << number(Block::meta, e + 4) << " typ "
                 << value(Block::meta, e + 12) << "\n";
            // The first entry has no predecessor to be compared with. Later ones fail when their
            // name belongs before the previous one.
            if (i && abi::namesInOrder(n, previous))
                fail(Block::meta, e, "the export directory is not sorted by name");
            previous = n;
            // Remembers the descriptors of exported types for tables() to print. A type word
            // patched with an import or with another list has no descriptor here and is passed
            // over.
            if (mode == 2)
                if (const FixupTarget* t = targetAt(Block::meta, e + 12); t && t->list == abi::codeFile::descriptorList) types_.insert(t->offset);
        }
    }

    // The counted offsets come first. With the globalIPtrs flag a second list follows directly,
    // which has no count and ends at -1: five pointers at meta offset 200 put its start at 220. If
    // the -1 is missing, number() fails at the end of the block.
    void pointerTable(int32_t at, int32_t pointerCount) {
        out_ << "pointer table (meta " << at << "):";
        if (pointerCount < 0 || static_cast<int64_t>(at) + 4LL * pointerCount > f_.ms) fail(Block::meta, at, "the pointer table does not fit");
        for (int32_t i = 0; i < pointerCount; ++i) out_ << " " << number(Block::meta, at + 4 * i);
        bool interfaces = word(Block::descriptor, offsetof(abi::Module, flags)) & abi::moduleFlag::globalIPtrs;
        if (interfaces) {
            out_ << "; interface pointers:";
            for (int64_t p = at + 4LL * pointerCount; number(Block::meta, p) != -1; p += 4) out_ << " " << number(Block::meta, p);
        }
        out_ << "\n";
    }

    // Walks a stream of items that carry no length, so each has to be read in full to find the
    // next. The first byte of an item tells an end mark, a code and position step, a procedure or
    // a variable.
    void referenceBlock(int32_t at, int32_t size) {
        out_ << "reference block (meta " << at << ", " << size << " bytes)\n";
        int64_t end = static_cast<int64_t>(at) + size, p = at;
        if (size <= 0 || end > f_.ms) fail(Block::meta, at, "the reference block does not fit the meta block");
        // Reads a compressed number at p and moves p behind it. Five bytes are the most a 32-bit
        // number may take.
        auto num = [&] {
            int64_t start = p;
            int32_t v = abi::readCompressed([&] { return byte(Block::meta, p++, end); });
            if (p - start > 5) fail(Block::meta, start, "a compressed number longer than 32 bits");
            return v;
        };
        // Steps of a hostile block may carry either sum past the largest
        // number: they wrap around.
        uint32_t codeOffset = 0, position = 0;
        bool first = true;
        for (;;) {
            uint8_t b = byte(Block::meta, p++, end);
            if (b == abi::ref::end) break;
            // The byte itself is the code step, and the position step follows as a signed number.
            // From code 8, position 20, a byte 3 followed by -2 leads to code 11, position 18.
            if (b <= abi::ref::maxPositionStep) {
                codeOffset += b;
                position += static_cast<uint32_t>(num());
                out_ << "    code " << static_cast<int32_t>(codeOffset) << ": position " << static_cast<int32_t>(position) << "\n";
            } else if (b == abi::ref::procedure) {
                int32_t e = num();
                std::string n = string(Block::meta, p, end);
                // Steps over the name and its closing 0.
                p += static_cast<int64_t>(n.size()) + 1;
                out_ << "  procedure " << n << " ends at " << e << "\n";
                if (first && n != abi::ref::bodyName) fail(Block::meta, p, "the first procedure is not the body \"$$\"");
                first = false;
            } else {
                uint8_t form = byte(Block::meta, p++, end);
                std::string type = std::to_string(form);
                // A structured type has a further word for its type, which is shown through its
                // fixup; for the other forms the number of the form is all there is.
                if (form == abi::basicStructured) {
                    type = value(Block::meta, p);
                    p += 4;
                }
                int32_t off = num();
                std::string n = string(Block::meta, p, end);
                p += static_cast<int64_t>(n.size()) + 1;
                out_ << "    " << (b == abi::ref::referenceVariable ? "var " : "") << n << ": " << type << " at " << off << "\n";
            }
        }
        // The end mark must be the last byte of the block, so leftover bytes count as damage too.
        if (p != end) fail(Block::meta, p, "the reference block ends before refSize");
    }

    // Size, module and id stand at 0, 4 and 8. From 12 on an array or pointer has its element
    // type, while a record has 16 words for its base types up to 76, the field list at 76 and its
    // pointer offsets from 80.
    void typeDescriptor(int32_t at) {
        uint32_t id = word(Block::descriptor, at + 8);
        std::string n = name(abi::typeNameOffset(id));
        static const char* const forms[] = {"procedure", "record", "array", "pointer"};
        out_ << "type " << (n.empty() ? "(anonymous)" : n) << " (descriptor " << at << "): " << forms[id & 3] << ", size "
             << number(Block::descriptor, at) << ", level " << abi::typeLevel(id) << ", mod " << value(Block::descriptor, at + 4) << "\n";
        if (abi::typeForm(id) == abi::TypeForm::array || abi::typeForm(id) == abi::TypeForm::pointer)
            out_ << "  of " << value(Block::descriptor, at + 12) << "\n";
        if (abi::typeForm(id) != abi::TypeForm::record) return;
        out_ << "  base:";
        // A record of level 2 shows three words, at 12, 16 and 20.
        for (uint32_t k = 0; k <= abi::typeLevel(id); ++k) out_ << " " << value(Block::descriptor, at + 12 + 4 * k);
        out_ << "\n  fields: " << value(Block::descriptor, at + 76) << "\n  pointers:";
        int64_t p = at + 80;
        // The sentinel depends on the number of offsets before it, so n2 counts them. It is
        // compared before the sign is tested, since another negative value is refused.
        for (int32_t n2 = 0;; ++n2, p += 4) {
            int32_t v = number(Block::descriptor, p);
            if (v == abi::pointerSentinel(n2)) break;
            if (v < 0) fail(Block::descriptor, p, "a pointer offset table without its sentinel");
            out_ << " " << v;
        }
        out_ << "\n  interface pointers:";
        // The first step skips the sentinel of the pointer offsets; the interface offsets follow
        // directly and have an end mark of their own.
        for (p += 4; number(Block::descriptor, p) != abi::interfaceOffsetsEnd; p += 4) out_ << " " << number(Block::descriptor, p);
        out_ << "\n  methods:";
        // A patched slot holds chain data that might happen to equal the end mark. The table
        // therefore ends just where the mark stands in a word without a fixup.
        for (int k = 0; number(Block::descriptor, at + abi::methodSlotOffset(k)) != abi::methodTableEnd || targetAt(Block::descriptor, at + abi::methodSlotOffset(k)); ++k)
            out_ << " " << k << "=" << value(Block::descriptor, at + abi::methodSlotOffset(k));
        out_ << "\n";
    }

    // Shows the places as block and offset instead of raw link numbers, with the number of the
    // fixup kind in brackets.
    void chains(const std::vector<FixupChain>& list) {
        for (const FixupChain& c : list) {
            out_ << "  offset " << c.offset << ":";
            for (const ChainLocation& l : c.locations) {
                abi::codeFile::LinkPlace p = abi::codeFile::placeOfLink(l.link, f_.ms);
                out_ << " " << blockName(p.block) << "+" << p.offset << "(" << l.kind << ")";
            }
            out_ << "\n";
        }
    }

    // Held by reference, as is the stream, so both must outlive the Dumper.
    const CodeFile& f_;
    std::ostream& out_;
    // Link number of a patched word to what it will refer to; filled by the constructor and only
    // read afterwards.
    std::map<int32_t, FixupTarget> targets_;
    // Meta offset of the name table, set by tables(); while it is empty name() gives a fixed text
    // instead.
    std::optional<int32_t> names_;
    std::set<int32_t> types_;
};

}  // namespace

bool dumpCodeFile(const std::vector<uint8_t>& bytes, std::ostream& out) {
    CodeFile f;
    std::string error = readCodeFile(bytes, f);
    Dumper d(f, out);
    if (!error.empty()) {
        // The header needs no table of the blocks, so it can be shown once the module name was
        // read. Its list of imports may be incomplete then.
        if (!f.name.empty()) d.header();  // what was read before the damage
        out << "damaged code file: " << error << "\n";
        return false;
    }
    d.header();
    try {
        d.tables();
    } catch (const Damaged& e) {
        out << "damaged code file: " << e.what() << "\n";
        return false;
    }
    // Outside the try block because neither call reads words of the blocks: they print chains that
    // the reader has already checked.
    d.fixups();
    d.imports();
    if (f.end != bytes.size()) out << "(" << bytes.size() - f.end << " bytes after the last import section, which the loader does not read)\n";
    return true;
}

}  // namespace vt::sdk
