// Walks the units of .debug_info with the abbreviations of .debug_abbrev.
// Every form of DWARF 2 to 5 is read or skipped by its size; the few
// attributes that matter here (name, type, location, low_pc, frame base,
// encoding, size) are kept per entry, and types are followed through
// typedefs and qualifiers to a basic type code once the unit is read.
#include "debug_variables.h"

#include <map>
#include <optional>

#include "abi/refblock.h"

namespace vt::sdk {

namespace {

// Entries with other tags are still read and stored, because their attributes must be stepped over
// by size and a type may be looked up at their offset.
enum : uint64_t {
    tagEnumeration = 0x04, tagFormalParameter = 0x05, tagLexicalBlock = 0x0B, tagPointer = 0x0F, tagTypedef = 0x16,
    tagBaseType = 0x24, tagConst = 0x26, tagSubprogram = 0x2E, tagVariable = 0x34, tagVolatile = 0x35, tagRestrict = 0x37,
    tagAtomic = 0x47,
};
enum : uint64_t {
    atLocation = 0x02, atName = 0x03, atByteSize = 0x0B, atLowPc = 0x11, atEncoding = 0x3E, atFrameBase = 0x40, atType = 0x49,
};
// The form alone tells how many bytes an attribute takes, so a wrong value here would shift the
// reading of whatever follows in the unit.
enum : uint64_t {
    formAddr = 0x01, formBlock2 = 0x03, formBlock4 = 0x04, formData2 = 0x05, formData4 = 0x06, formData8 = 0x07,
    formString = 0x08, formBlock = 0x09, formBlock1 = 0x0A, formData1 = 0x0B, formFlag = 0x0C, formSdata = 0x0D,
    formStrp = 0x0E, formUdata = 0x0F, formRefAddr = 0x10, formRef1 = 0x11, formRef2 = 0x12, formRef4 = 0x13,
    formRef8 = 0x14, formRefUdata = 0x15, formIndirect = 0x16, formSecOffset = 0x17, formExprloc = 0x18,
    formFlagPresent = 0x19, formStrx = 0x1A, formAddrx = 0x1B, formRefSup4 = 0x1C, formStrpSup = 0x1D, formData16 = 0x1E,
    formLineStrp = 0x1F, formRefSig8 = 0x20, formImplicitConst = 0x21, formLoclistx = 0x22, formRnglistx = 0x23,
    formRefSup8 = 0x24, formStrx1 = 0x25, formStrx4 = 0x28, formAddrx1 = 0x29, formAddrx4 = 0x2C,
};
// DWARF numbers the operations "register n plus offset" from 0x70, and EBP is register 5 on i386,
// hence 0x75.
enum : uint8_t { opFbreg = 0x91, opBreg5 = 0x75, opCallFrameCfa = 0x9C };
enum : uint64_t {
    ateBoolean = 2, ateFloat = 4, ateSigned = 5, ateSignedChar = 6, ateUnsigned = 7, ateUnsignedChar = 8, ateUtf = 0x10,
};
enum : uint8_t { unitCompile = 1, unitPartial = 3 };
// At most this many typedefs and qualifiers between a variable and its type.
constexpr int maxTypeHops = 32;

// The shape that entries share: an entry in .debug_info gives just the code of its abbreviation
// and then the attribute values in this order.
struct Abbreviation {
    uint64_t tag = 0;
    bool children = false;
    struct Attribute {
        uint64_t name, form;
        // The value of a DW_FORM_implicit_const attribute, which stands in the abbreviation and
        // takes no bytes in the entry; 0 for other forms.
        int64_t implicitConst;
    };
    std::vector<Attribute> attributes;
};

using Abbreviations = std::map<uint64_t, Abbreviation>;

// The table carries no length, so the cursor may run to the end of the section and code 0 ends the
// loop. The cursor named from is used for the error alone, so that the message points at the unit
// that gave the offset.
Abbreviations readAbbreviations(const CoffObject& object, uint32_t offset, const DebugCursor& from) {
    DebugSection s(object, ".debug_abbrev");
    if (offset >= s.size()) from.fail("abbreviations at offset " + std::to_string(offset) + " of .debug_abbrev, which has " + std::to_string(s.size()) + " bytes");
    DebugCursor c(s, offset, s.size());
    Abbreviations out;
    for (uint64_t code = c.uleb(); code != 0; code = c.uleb()) {
        Abbreviation a;
        a.tag = c.uleb();
        a.children = c.u8() != 0;
        for (;;) {
            // The two declarators are evaluated from left to right, so the name is read before the
            // form, as they are stored. A pair of zeros ends the attribute list.
            uint64_t name = c.uleb(), form = c.uleb();
            if (name == 0 && form == 0) break;
            // The constant follows its form at once and has to be consumed here, or the next name
            // would be read from its bytes.
            a.attributes.push_back({name, form, form == formImplicitConst ? c.sleb() : 0});
        }
        if (!out.emplace(code, std::move(a)).second) c.fail("abbreviation " + std::to_string(code) + " defined twice");
    }
    return out;
}

// What an entry says that matters here.
struct Entry {
    uint64_t tag = 0;
    std::string name;
    // Empty if the entry names no type, as for void, or names one that cannot be found by an
    // offset in this section.
    std::optional<uint64_t> type;  // offset of the type's entry in the section
    std::optional<uint64_t> byteSize, encoding;
    std::optional<ObjectAddress> lowPc;
    // Just the extent is kept. frameBase() and frameOffset() decode the bytes later, and only for
    // entries that reach a report.
    std::optional<std::pair<size_t, size_t>> location, frameBase;  // expression: offset and length in the section
};

// Reads one unit and is then done with. entries() fills entries_ and procedures_ from the unit's
// bytes, and collect() turns them into results. A new reader per unit keeps the offsets,
// abbreviations and procedures of different units apart.
class UnitReader {
public:
    UnitReader(const DebugSection& s, DebugCursor& c, std::vector<FrameProcedure>& out) : s_(s), c_(c), out_(out) {}

    void read() {
        size_t unitStart = c_.at();
        uint32_t length = c_.u32();
        // Lengths from 0xFFFFFFF0 up are reserved in DWARF, and 0xFFFFFFFF announces a 64-bit
        // length. Taken as a plain length they would run far past the section.
        if (length >= 0xFFFFFFF0u) c_.fail("a unit in the 64-bit DWARF format, which 32-bit code never needs");
        // The whole unit is taken from the shared cursor before its header is judged, so the early
        // return below leaves c_ at the next unit.
        DebugCursor u = c_.take(length, "the unit");
        version_ = u.u16();
        if (version_ < 2 || version_ > 5) u.fail("debug information version " + std::to_string(version_) + "; versions 2 to 5 are read");
        uint8_t unitType = unitCompile;
        uint32_t abbrevOffset;
        uint8_t addressSize;
        // Version 5 added the unit type and moved the address size in front of the abbreviation
        // offset. Older units have no type byte and count as compile units.
        if (version_ >= 5) {
            unitType = u.u8();
            addressSize = u.u8();
            abbrevOffset = u.offsetInto(".debug_abbrev");
        } else {
            abbrevOffset = u.offsetInto(".debug_abbrev");
            addressSize = u.u8();
        }
        if (addressSize != 4) u.fail("addresses of " + std::to_string(addressSize) + " bytes; i386 code has 4");
        if (unitType != unitCompile && unitType != unitPartial) return;  // type and split units hold no frames
        // entry() adds this to references within the unit, so it has to be set before the entries
        // are read.
        unitStart_ = unitStart;
        abbrevs_ = readAbbreviations(s_.object(), abbrevOffset, u);
        entries(u);
        // Types may stand after the variables that use them, so nothing is resolved until all
        // entries of the unit are stored.
        collect();
    }

private:
    // Walks the tree without recursion. For a procedure holding a block that holds a variable, the
    // stack grows from {-1} to {-1, 0} to {-1, 0, 0}, and the variable goes to procedure 0. Each
    // closing zero takes one level off.
    void entries(DebugCursor& u) {
        // Per depth: the procedure whose frame the entries there belong to, or -1.
        std::vector<int> frames{-1};
        while (!u.atEnd()) {
            size_t at = u.at();
            uint64_t code = u.uleb();
            if (code == 0) {
                // The bottom element stands for the unit's top level. Refusing to remove it keeps
                // frames.back() valid for the next entry.
                if (frames.size() == 1) u.fail("the end of children that no entry has");
                frames.pop_back();
                continue;
            }
            auto a = abbrevs_.find(code);
            if (a == abbrevs_.end()) u.fail("an entry of abbreviation " + std::to_string(code) + ", which the unit does not define");
            Entry e = entry(u, a->second);
            int frame = frames.back();
            if (e.tag == tagSubprogram) {
                // A nested procedure does not inherit the outer frame. Without a start address or
                // frame base, as in a mere declaration, its variables belong to no procedure and
                // are left out.
                frame = -1;
                if (e.lowPc && e.frameBase) {
                    // An index is kept, not a pointer, because procedures_ may move its elements
                    // as it grows.
                    frame = static_cast<int>(procedures_.size());
                    procedures_.push_back({*e.lowPc, *e.frameBase, {}});
                }
            } else if (e.tag == tagFormalParameter || e.tag == tagVariable) {
                // Both values are required here so that collect() can dereference location and
                // type without asking again.
                if (frame >= 0 && e.location && e.type) procedures_[frame].variables.push_back(at);
            } else if (e.tag != tagLexicalBlock) {
                // A lexical block shares the frame around it; entries of other kinds, such as a
                // structure or an inlined call, cut their children off from it.
                frame = -1;
            }
            // Keyed by the offset of the abbreviation code, which is the position that type
            // references name.
            entries_.emplace(at, std::move(e));
            if (a->second.children) frames.push_back(frame);
        }
    }

    // Notes where the expression lies and steps over it, so that the next attribute is read from
    // the right place.
    std::pair<size_t, size_t> expression(DebugCursor& u, uint64_t length) {
        size_t at = u.at();
        u.skip(length, "an expression");
        return {at, static_cast<size_t>(length)};
    }

    // Consumes the attributes in the order of the abbreviation. Even an attribute of no interest
    // must be read at its exact size, and a form of unknown size ends the reading because the next
    // attribute could not be found.
    Entry entry(DebugCursor& u, const Abbreviation& a) {
        Entry e;
        e.tag = a.tag;
        for (const Abbreviation::Attribute& at : a.attributes) {
            uint64_t form = at.form;
            // The actual form stands in the entry itself, in front of the value. The first round
            // reads it; if that is the indirect form again, the second round refuses it.
            for (int i = 0; form == formIndirect; ++i) {
                if (i > 0) u.fail("an indirect form that names another indirect form");
                form = u.uleb();
            }
            std::optional<uint64_t> number;
            std::optional<std::pair<size_t, size_t>> block;
            switch (form) {
                case formAddr:
                    if (at.name == atLowPc) e.lowPc = u.address();
                    else u.u32();
                    break;
                case formData1: case formRef1: case formFlag: case formStrx1: case formAddrx1: number = u.u8(); break;
                case formData2: case formRef2: number = u.u16(); break;
                case 0x27: case 0x2B: u.skip(3, "a 3-byte index"); break;  // strx3, addrx3
                case formData4: case formRef4: case formRefSup4: case formStrx4: case formAddrx4: number = u.u32(); break;
                // These leave number empty. A type given by an 8-byte reference or a signature
                // therefore stays unset, and its variable is left out.
                case formData8: case formRef8: case formRefSig8: case formRefSup8: u.u64(); break;
                case formData16: u.skip(16, "a 16-byte value"); break;
                case formSdata: number = static_cast<uint64_t>(u.sleb()); break;
                case formUdata: case formRefUdata: case formStrx: case formAddrx: case formLoclistx: case formRnglistx: number = u.uleb(); break;
                case formString: if (at.name == atName) e.name = u.string(); else u.string(); break;
                case formStrp: {
                    uint32_t o = u.offsetInto(".debug_str");
                    if (at.name == atName) e.name = debugString(s_.object(), ".debug_str", o, u);
                    break;
                }
                case formLineStrp: {
                    uint32_t o = u.offsetInto(".debug_line_str");
                    if (at.name == atName) e.name = debugString(s_.object(), ".debug_line_str", o, u);
                    break;
                }
                case formStrpSup: case formSecOffset: u.u32(); break;
                // DWARF 2 gives this form the size of an address, later versions that of a section
                // offset. Both are 4 bytes in the units accepted here.
                case formRefAddr: number = u.u32(); break;
                case formExprloc: block = expression(u, u.uleb()); break;
                case formBlock: block = expression(u, u.uleb()); break;
                case formBlock1: block = expression(u, u.u8()); break;
                case formBlock2: block = expression(u, u.u16()); break;
                case formBlock4: block = expression(u, u.u32()); break;
                case formFlagPresent: break;
                case formImplicitConst: number = static_cast<uint64_t>(at.implicitConst); break;
                default: u.fail("an attribute of form " + std::to_string(form) + ", which no DWARF version 2 to 5 defines");
            }
            switch (at.name) {
                // Up to DWARF 3 a location list is a plain 4-byte number, which fills number and
                // not block, so location stays empty for it too.
                case atLocation: e.location = block; break;  // a location list is no fixed place
                case atFrameBase: e.frameBase = block; break;
                case atByteSize: e.byteSize = number; break;
                case atEncoding: e.encoding = number; break;
                case atType:
                    if (!number) break;
                    // References within the unit count from its start; DW_FORM_ref_addr from the section's.
                    e.type = form == formRefAddr ? *number : unitStart_ + *number;
                    // A signature or an offset into a supplementary file says nothing about this
                    // section. Kept as an offset, it could hit an unrelated entry.
                    if (form == formRefSig8 || form == formRefSup4 || form == formRefSup8) e.type.reset();
                    break;
            }
        }
        return e;
    }

    // The basic type code of the type at offset, or 0 for a type the report cannot show.
    uint8_t formOf(uint64_t offset) const {
        // The bound ends a chain that runs in a circle, such as two typedefs naming each other:
        // after 32 entries without a final type the result is 0.
        for (int hop = 0; hop < maxTypeHops; ++hop) {
            auto it = entries_.find(offset);
            // entries_ holds one unit, so a type in another unit, reached through
            // DW_FORM_ref_addr, is not found.
            if (it == entries_.end()) return 0;
            const Entry& t = it->second;
            switch (t.tag) {
                case tagTypedef: case tagConst: case tagVolatile: case tagRestrict: case tagAtomic:
                    if (!t.type) return 0;
                    offset = *t.type;
                    continue;
                case tagPointer: return abi::basicAnyPointer;
                case tagEnumeration: return integerForm(t.byteSize.value_or(0));
                // Leaves the switch and goes on to size and encoding below, whereas the continue
                // above starts the next hop.
                case tagBaseType: break;
                default: return 0;
            }
            uint64_t size = t.byteSize.value_or(0);
            uint64_t encoding = t.encoding.value_or(0);
            // Signed and unsigned integers share a code, so a 4-byte unsigned int is shown as
            // basicInt32.
            if (encoding == ateSigned || encoding == ateUnsigned) return integerForm(size);
            // Encoding and size must fit together. A 12-byte long double is a float of neither 4
            // nor 8 bytes and gives 0.
            uint32_t form = encoding == ateBoolean && size == 1                                 ? abi::basicBool
                            : (encoding == ateSignedChar || encoding == ateUnsignedChar) && size == 1 ? abi::basicChar8
                            : encoding == ateUtf && size == 2                                     ? abi::basicChar16
                            : encoding == ateFloat && size == 4                                   ? abi::basicReal32
                            : encoding == ateFloat && size == 8                                   ? static_cast<uint32_t>(abi::basicReal64)
                                                                                                  : 0u;
            return static_cast<uint8_t>(form);
            return 0;
        }
        return 0;
    }

    static uint8_t integerForm(uint64_t size) {
        switch (size) {
            case 1: return abi::basicInt8;
            case 2: return abi::basicInt16;
            case 4: return abi::basicInt32;
            case 8: return abi::basicInt64;
        }
        return 0;
    }

    // The frame base as an offset from EBP once the frame is set up: "call
    // frame address" or "EBP plus n".
    std::optional<std::pair<int64_t, bool>> frameBase(std::pair<size_t, size_t> expr) const {
        // The second value of the result is true if the base is the call frame address, which
        // becomes baseIsCallFrame.
        DebugCursor c(s_, expr.first, expr.first + expr.second);
        if (c.atEnd()) return std::nullopt;
        uint8_t op = c.u8();
        std::optional<std::pair<int64_t, bool>> base;
        // The call frame address lies above the return address and the saved EBP, 4 bytes each,
        // which makes EBP + 8.
        if (op == opCallFrameCfa) base = {8, true};
        else if (op == opBreg5) base = {c.sleb(), false};
        // Bytes left over mean that the expression computes further, so the value found so far
        // would not be the frame base.
        return c.atEnd() ? base : std::nullopt;
    }

    // The offset from the frame base of a location of one DW_OP_fbreg.
    std::optional<int64_t> frameOffset(std::pair<size_t, size_t> expr) const {
        // The bytes 91 6C are DW_OP_fbreg with -20, since 0x6C is 108 and its sign bit takes off
        // 128. On a call frame base the variable lies at EBP - 12.
        DebugCursor c(s_, expr.first, expr.first + expr.second);
        if (c.atEnd() || c.u8() != opFbreg) return std::nullopt;
        int64_t offset = c.sleb();
        return c.atEnd() ? std::optional<int64_t>(offset) : std::nullopt;
    }

    // Drops what cannot be shown one item at a time: an unreadable frame base costs the procedure,
    // an unreadable variable just itself.
    void collect() {
        for (const Procedure& p : procedures_) {
            std::optional<std::pair<int64_t, bool>> base = frameBase(p.frameBase);
            if (!base) continue;
            FrameProcedure f{p.start, base->second, {}};
            for (size_t at : p.variables) {
                // The lookup finds its entry, because entries() stores each offset it has recorded
                // in a procedure.
                const Entry& v = entries_.at(at);
                std::optional<int64_t> offset = frameOffset(*v.location);
                uint8_t form = formOf(*v.type);
                // !offset asks whether there is an offset at all; an offset of 0 is kept. For
                // form, 0 means a type without a code.
                if (!offset || !form || v.name.empty()) continue;
                int64_t fromEbp = base->first + *offset;
                // The sum has 64 bits, and a value outside 32 bits would change when cast for the
                // report.
                if (fromEbp < INT32_MIN || fromEbp > INT32_MAX) continue;
                f.variables.push_back({v.name, form, static_cast<int32_t>(fromEbp), v.tag == tagFormalParameter});
            }
            if (!f.variables.empty()) out_.push_back(std::move(f));
        }
    }

    struct Procedure {
        ObjectAddress start;
        std::pair<size_t, size_t> frameBase;
        std::vector<size_t> variables;  // offsets of their entries
    };

    // The section and the cursor belong to readFrameVariables() and outlive the reader. The cursor
    // carries the position from one unit to the next.
    const DebugSection& s_;
    DebugCursor& c_;
    std::vector<FrameProcedure>& out_;
    uint16_t version_ = 0;
    size_t unitStart_ = 0;
    Abbreviations abbrevs_;
    std::map<uint64_t, Entry> entries_;
    std::vector<Procedure> procedures_;
};

}  // namespace

// Results of all units are appended to one list in the order of the section. An exception from any
// unit leaves without a partial list.
std::vector<FrameProcedure> readFrameVariables(const CoffObject& object) {
    std::vector<FrameProcedure> out;
    DebugSection s(object, ".debug_info");
    if (!s.present()) return out;
    DebugCursor c(s, 0, s.size());
    while (!c.atEnd()) UnitReader(s, c, out).read();
    return out;
}

}  // namespace vt::sdk
