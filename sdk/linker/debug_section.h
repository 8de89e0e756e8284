// One DWARF section of a COFF object, read through a checked cursor.
//
// Debug sections are outside input like the rest of an object: every
// length, offset and count is checked against the section before it is
// used, and the first thing that makes no sense ends the link with a
// LinkError naming the file, the section, the offset and the reason.
// Words that the object's relocations patch (addresses of code, offsets
// into other debug sections) are read with the relocation applied.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "coff.h"

namespace vt::sdk {

// A place in an object's code before layout: 1-based section number (0 for
// none), offset.
struct ObjectAddress {
    int section = 0;
    uint32_t offset = 0;
};

class DebugSection {
public:
    // The section of that name, or an empty one when the object has none.
    DebugSection(const CoffObject& object, const std::string& name);

    bool present() const { return section_ != nullptr; }
    const CoffObject& object() const { return object_; }
    const std::string& name() const { return name_; }
    size_t size() const { return section_ ? section_->data.size() : 0; }
    const uint8_t* data() const { return section_->data.data(); }
    // The relocation of the word at offset, or null.
    const CoffRelocation* relocationAt(size_t offset) const;

    [[noreturn]] void fail(size_t offset, const std::string& why) const;

private:
    const CoffObject& object_;
    std::string name_;
    const CoffSection* section_ = nullptr;
    std::map<uint32_t, const CoffRelocation*> relocations_;
};

class DebugCursor {
public:
    DebugCursor(const DebugSection& section, size_t from, size_t end) : s_(section), p_(from), end_(end) {}

    const CoffObject& object() const { return s_.object(); }
    size_t at() const { return p_; }
    size_t end() const { return end_; }
    bool atEnd() const { return p_ >= end_; }
    // A cursor over the next n bytes; this one continues after them.
    DebugCursor take(uint64_t n, const char* what);
    void skip(uint64_t n, const char* what);

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    uint64_t uleb();
    int64_t sleb();
    std::string string();

    // A 4-byte address in the object's code: its relocation names the
    // section; without one, section 0 (an address in no section).
    ObjectAddress address();
    // A 4-byte offset into the debug section target (a section-relative relocation, or none).
    uint32_t offsetInto(const std::string& target);

    [[noreturn]] void fail(const std::string& why) const { s_.fail(p_, why); }

private:
    void need(uint64_t n, const char* what);

    const DebugSection& s_;
    size_t p_, end_;
};

// The 0-terminated string at offset of the object's section name.
std::string debugString(const CoffObject& object, const std::string& name, uint32_t offset, const DebugCursor& from);

}  // namespace vt::sdk
