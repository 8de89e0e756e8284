/*
 * Turns the bytes of an i386 COFF object into a CoffObject, checking ranges against the file
 * before reading them. readCoff loads the file and parseCoff does the work through Bytes, whose
 * reads throw CoffError when they would run past the end. The string table is located first,
 * because long section and symbol names point into it. The sections come next, because the symbols
 * are then checked against the sizes of their sections. Afterwards symbolAt turns a symbol table
 * index, which counts auxiliary records, into an entry of symbols.
 */
#include "coff.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "words.h"

namespace vt::sdk {

namespace {

constexpr uint16_t machineI386 = 0x14C;
constexpr size_t fileHeaderSize = 20;
constexpr size_t sectionHeaderSize = 40;
constexpr size_t symbolSize = 18;
constexpr size_t relocationSize = 10;
constexpr uint32_t relocationsOverflow = 0x01000000;

// Holds references to the path and the bytes, so both must outlive it; parseCoff's parameters do.
class Bytes {
public:
    Bytes(const std::string& path, const std::vector<uint8_t>& b) : path_(path), b_(b) {}

    void need(uint64_t at, uint64_t n, const char* what) const {
        // Comparing at first keeps the subtraction from wrapping: with 100 bytes, at = 98 and n =
        // 4 compares 4 with 2 and throws.
        if (at > b_.size() || n > b_.size() - at)
            throw CoffError(path_ + ": truncated " + what + " at file offset " + std::to_string(at));
    }
    uint16_t u16(size_t at) const {
        need(at, 2, "field");
        return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8);
    }
    uint32_t u32(size_t at) const {
        need(at, 4, "field");
        return readWord(b_, at);
    }
    std::string fixedName(size_t at, size_t n) const {
        need(at, n, "name");
        // A name that fills all n bytes has no terminator, so the scan stops at n as well.
        size_t len = 0;
        while (len < n && b_[at + len] != 0) ++len;
        return std::string(reinterpret_cast<const char*>(&b_[at]), len);
    }
    // A 0-terminated name that ends before limit, which lies inside the file.
    std::string cString(size_t at, size_t limit) const {
        size_t end = at;
        while (end < limit && b_[end] != 0) ++end;
        if (end >= limit) throw CoffError(path_ + ": unterminated name at file offset " + std::to_string(at));
        return std::string(reinterpret_cast<const char*>(&b_[at]), end - at);
    }

private:
    const std::string& path_;
    const std::vector<uint8_t>& b_;
};

// A name as messages show it: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

int CoffObject::sectionNumber(const std::string& name) const {
    // Of several sections with the same name, the first one wins.
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

const CoffSymbol* CoffObject::symbolAt(uint32_t index) const {
    if (index >= symbolPositions.size() || symbolPositions[index] < 0) return nullptr;
    // The pointer goes stale when symbols is changed or the object is destroyed.
    return &symbols[static_cast<size_t>(symbolPositions[index])];
}

CoffObject parseCoff(const std::string& path, const std::vector<uint8_t>& bytes) {
    Bytes b(path, bytes);
    CoffObject obj;
    obj.path = path;
    auto fail = [&](const std::string& what) -> void { throw CoffError(path + ": " + what); };
    b.need(0, fileHeaderSize, "file header");
    if (b.u16(0) != machineI386) fail("not an i386 COFF object");
    uint16_t nSections = b.u16(2);
    uint64_t symtab = b.u32(8);
    uint64_t nSymbols = b.u32(12);
    uint64_t sectionTable = fileHeaderSize + uint64_t{b.u16(16)};
    // Computed in 64 bits, where 32-bit counts times 18 cannot wrap.
    uint64_t strtab = symtab + nSymbols * symbolSize;
    uint64_t strtabSize = 0;
    if (nSymbols > 0) {
        // The extra 4 bytes are the string table's size word, which directly follows the last
        // symbol.
        b.need(symtab, nSymbols * symbolSize + 4, "symbol table");
        strtabSize = b.u32(strtab);
        // The size counts its own 4 bytes, so a smaller value is taken as an empty table.
        if (strtabSize < 4) strtabSize = 4;
        b.need(strtab, strtabSize, "string table");
    }

    auto longName = [&](uint64_t offset, const std::string& what) {
        // Offsets count from the size word, so 0 to 3 are no names. Without symbols strtabSize
        // stays 0 and any offset is refused.
        if (offset < 4 || offset >= strtabSize)
            fail(what + ": name at string table offset " + std::to_string(offset) + ", outside the string table of " + std::to_string(strtabSize) + " bytes");
        return b.cString(strtab + offset, strtab + strtabSize);
    };

    for (uint16_t i = 0; i < nSections; ++i) {
        uint64_t h = sectionTable + uint64_t{i} * sectionHeaderSize;
        b.need(h, sectionHeaderSize, "section header");
        CoffSection s;
        s.name = b.fixedName(h, 8);
        std::string what = "section " + std::to_string(i + 1);
        // A long name is stored as a slash and a decimal offset: "/4" is the first string after
        // the size word.
        if (!s.name.empty() && s.name[0] == '/') {
            char* end = nullptr;
            unsigned long long offset = std::strtoull(s.name.c_str() + 1, &end, 10);
            if (s.name.size() == 1 || *end != 0) fail(what + ": bad long name " + printable(s.name));
            s.name = longName(offset, what);
        }
        what += " (" + printable(s.name) + ")";
        s.size = b.u32(h + 16);
        uint64_t raw = b.u32(h + 20);
        uint64_t relocs = b.u32(h + 24);
        uint64_t nRelocs = b.u16(h + 32);
        s.characteristics = b.u32(h + 36);
        // A section that has a size but no file position keeps data empty.
        if (!s.isUninitialised() && raw != 0) {
            if (raw > bytes.size() || s.size > bytes.size() - raw)
                fail(what + ": its " + std::to_string(s.size) + " bytes at file offset " + std::to_string(raw) + " lie beyond the end of the file");
            s.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(raw), bytes.begin() + static_cast<std::ptrdiff_t>(raw + s.size));
        }
        // More than 65535 relocations: the first one holds their number, itself included.
        bool overflow = s.characteristics & relocationsOverflow && nRelocs == 0xFFFF;
        if (overflow) {
            b.need(relocs, relocationSize, "relocations");
            nRelocs = b.u32(relocs);
            if (nRelocs == 0) fail(what + ": an extended relocation count of 0");
        }
        if (relocs > bytes.size() || nRelocs * relocationSize > bytes.size() - relocs)
            fail(what + ": its " + std::to_string(nRelocs) + " relocations at file offset " + std::to_string(relocs) + " lie beyond the end of the file");
        // With a stored count of 70001 the loop starts at 1 and reads 70000 relocations.
        for (uint64_t r = overflow ? 1 : 0; r < nRelocs; ++r) {
            uint64_t at = relocs + r * relocationSize;
            s.relocations.push_back({b.u32(at), b.u32(at + 4), b.u16(at + 8)});
        }
        obj.sections.push_back(std::move(s));
    }

    obj.symbolPositions.assign(nSymbols, -1);
    for (uint64_t i = 0; i < nSymbols; ++i) {
        uint64_t at = symtab + i * symbolSize;
        CoffSymbol s;
        s.index = static_cast<uint32_t>(i);
        std::string what = "symbol " + std::to_string(i);
        // Four zero bytes mean that the next four hold a string table offset; otherwise the name
        // itself stands here, up to 8 bytes long.
        s.name = b.u32(at) == 0 ? longName(b.u32(at + 4), what) : b.fixedName(at, 8);
        what += " (" + printable(s.name) + ")";
        s.value = b.u32(at + 8);
        s.section = static_cast<int16_t>(b.u16(at + 12));
        s.type = b.u16(at + 14);
        s.storageClass = bytes[at + 16];
        uint8_t aux = bytes[at + 17];
        if (s.section < -2 || s.section > static_cast<int>(nSections))
            fail(what + ": section number " + std::to_string(s.section) + ", but the object has " + std::to_string(nSections) + " sections");
        // A value equal to the size passes: it marks the end of the section.
        if (s.section > 0 && s.value > obj.sections[s.section - 1].size)
            fail(what + ": value " + std::to_string(s.value) + " lies beyond the end of section " + printable(obj.sections[s.section - 1].name) + " (" +
                 std::to_string(obj.sections[s.section - 1].size) + " bytes)");
        if (aux > nSymbols - 1 - i) fail(what + ": " + std::to_string(aux) + " auxiliary records run past the end of the symbol table");
        obj.symbolPositions[i] = static_cast<int32_t>(obj.symbols.size());
        obj.symbols.push_back(std::move(s));
        // Together with the loop's ++i this skips the auxiliary records: index 3 with 2 of them
        // leads to 6, and positions 4 and 5 stay -1.
        i += aux;
    }
    return obj;
}

CoffObject readCoff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CoffError(path + ": cannot be opened");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseCoff(path, bytes);
}

}  // namespace vt::sdk
