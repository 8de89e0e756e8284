/*
 * Reads numbers, strings and relocated addresses out of a debug section, testing each read against
 * the cursor's end first. A DebugSection indexes the section's relocations by offset; a
 * DebugCursor walks the bytes and refers back to it, so the section must outlive its cursors.
 * Positions count from the section's start in nested cursors too, so relocations and errors keep
 * the right offset.
 */
#include "debug_section.h"

#include "module_linker.h"

namespace vt::sdk {

namespace {

constexpr uint16_t relDir32 = 6, relSecRel32 = 0x0B;

}  // namespace

// With no such section, section_ stays null and size() is 0, so a cursor over the whole is at its
// end at once.
DebugSection::DebugSection(const CoffObject& object, const std::string& name) : object_(object), name_(name) {
    if (int n = object.sectionNumber(name)) {
        section_ = &object.sections[n - 1];
        for (const CoffRelocation& r : section_->relocations) relocations_[r.offset] = &r;
    }
}

const CoffRelocation* DebugSection::relocationAt(size_t offset) const {
    auto it = relocations_.find(static_cast<uint32_t>(offset));
    return it == relocations_.end() ? nullptr : it->second;
}

void DebugSection::fail(size_t offset, const std::string& why) const {
    throw LinkError(object_.path + ": section " + name_ + ": " + why + " (at offset " + std::to_string(offset) + ")");
}

void DebugCursor::need(uint64_t n, const char* what) {
    // Comparing with the bytes left, rather than adding n to p_, keeps a huge n from wrapping; it
    // relies on p_ not passing end_.
    if (n > end_ - p_) fail(std::string(what) + " runs past the end of its unit or section");
}

DebugCursor DebugCursor::take(uint64_t n, const char* what) {
    need(n, what);
    DebugCursor c(s_, p_, p_ + static_cast<size_t>(n));
    p_ += static_cast<size_t>(n);
    return c;
}

void DebugCursor::skip(uint64_t n, const char* what) {
    need(n, what);
    p_ += static_cast<size_t>(n);
}

uint8_t DebugCursor::u8() {
    need(1, "a byte");
    return s_.data()[p_++];
}

uint16_t DebugCursor::u16() {
    need(2, "a 2-byte number");
    uint16_t v = static_cast<uint16_t>(s_.data()[p_] | s_.data()[p_ + 1] << 8);
    p_ += 2;
    return v;
}

uint32_t DebugCursor::u32() {
    need(4, "a 4-byte number");
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | s_.data()[p_ + i];
    p_ += 4;
    return v;
}

uint64_t DebugCursor::u64() {
    // The low word gets its own statement, as the operands of | have no fixed order.
    uint64_t lo = u32();
    return lo | static_cast<uint64_t>(u32()) << 32;
}

uint64_t DebugCursor::uleb() {
    size_t start = p_;
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (shift >= 64) s_.fail(start, "a LEB128 number longer than 64 bits");
        uint8_t b = u8();
        // Seven bits a byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300.
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

int64_t DebugCursor::sleb() {
    size_t start = p_;
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (shift >= 64) s_.fail(start, "a LEB128 number longer than 64 bits");
        uint8_t b = u8();
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            // Bit 6 of the last byte is the sign: 7E alone gives -2. After a tenth byte the shift
            // would be 70, which is undefined.
            if (shift + 7 < 64 && (b & 0x40)) v |= ~uint64_t{0} << (shift + 7);
            return static_cast<int64_t>(v);
        }
    }
}

std::string DebugCursor::string() {
    size_t start = p_;
    while (p_ < end_ && s_.data()[p_] != 0) ++p_;
    if (p_ >= end_) s_.fail(start, "a string without its terminating 0");
    std::string s(reinterpret_cast<const char*>(s_.data()) + start, p_ - start);
    ++p_;
    return s;
}

ObjectAddress DebugCursor::address() {
    // Kept before u32() moves on, since a relocation is found by the offset of the word's first
    // byte.
    size_t at = p_;
    uint32_t addend = u32();
    const CoffRelocation* r = s_.relocationAt(at);
    if (!r) return ObjectAddress{0, addend};
    if (r->type != relDir32) s_.fail(at, "an address with a relocation of type " + std::to_string(r->type) + ", which is no 32-bit address");
    const CoffSymbol* sym = s_.object().symbolAt(r->symbolIndex);
    if (!sym || sym->section <= 0) s_.fail(at, "an address relocated to a symbol that lies in no section");
    // With a symbol at 0x20 and 4 in the word, the offset is 0x24.
    return ObjectAddress{sym->section, sym->value + addend};
}

uint32_t DebugCursor::offsetInto(const std::string& target) {
    size_t at = p_;
    uint32_t v = u32();
    if (const CoffRelocation* r = s_.relocationAt(at)) {
        const CoffSymbol* sym = s_.object().symbolAt(r->symbolIndex);
        if (r->type != relSecRel32 || !sym || sym->section <= 0 || s_.object().sections[sym->section - 1].name != target)
            s_.fail(at, "an offset into " + target + " relocated to another place");
        v += sym->value;
    }
    return v;
}

std::string debugString(const CoffObject& object, const std::string& name, uint32_t offset, const DebugCursor& from) {
    DebugSection s(object, name);
    // An absent section has size 0 and fails here too, before its data is touched. The error gives
    // the position of the reading cursor, not of the string.
    if (offset >= s.size()) from.fail("a string at offset " + std::to_string(offset) + " of " + name + ", which has " + std::to_string(s.size()) + " bytes");
    DebugCursor c(s, offset, s.size());
    return c.string();
}

}  // namespace vt::sdk
