#include "coff.h"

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

class Bytes {
public:
    Bytes(const std::string& path, const std::vector<uint8_t>& b) : path_(path), b_(b) {}

    void need(size_t at, size_t n, const char* what) const {
        if (at > b_.size() || n > b_.size() - at)
            throw CoffError(path_ + ": truncated " + what + " at offset " + std::to_string(at));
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
        size_t len = 0;
        while (len < n && b_[at + len] != 0) ++len;
        return std::string(reinterpret_cast<const char*>(&b_[at]), len);
    }
    std::string cString(size_t at) const {
        size_t end = at;
        while (end < b_.size() && b_[end] != 0) ++end;
        if (end >= b_.size()) throw CoffError(path_ + ": unterminated name at offset " + std::to_string(at));
        return std::string(reinterpret_cast<const char*>(&b_[at]), end - at);
    }
    const std::vector<uint8_t>& all() const { return b_; }

private:
    const std::string& path_;
    const std::vector<uint8_t>& b_;
};

}  // namespace

int CoffObject::sectionNumber(const std::string& name) const {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

const CoffSymbol* CoffObject::symbolAt(uint32_t index) const {
    for (const CoffSymbol& s : symbols)
        if (s.index == index) return &s;
    return nullptr;
}

CoffObject parseCoff(const std::string& path, const std::vector<uint8_t>& bytes) {
    Bytes b(path, bytes);
    CoffObject obj;
    obj.path = path;
    b.need(0, fileHeaderSize, "file header");
    if (b.u16(0) != machineI386) throw CoffError(path + ": not an i386 COFF object");
    uint16_t nSections = b.u16(2);
    uint32_t symtab = b.u32(8);
    uint32_t nSymbols = b.u32(12);
    size_t sectionTable = fileHeaderSize + b.u16(16);
    size_t strtab = symtab + static_cast<size_t>(nSymbols) * symbolSize;
    if (nSymbols > 0) b.need(symtab, static_cast<size_t>(nSymbols) * symbolSize + 4, "symbol table");

    auto longName = [&](uint32_t offset) {
        if (nSymbols == 0) throw CoffError(path + ": long name without a string table");
        return b.cString(strtab + offset);
    };

    for (uint16_t i = 0; i < nSections; ++i) {
        size_t h = sectionTable + i * sectionHeaderSize;
        b.need(h, sectionHeaderSize, "section header");
        CoffSection s;
        s.name = b.fixedName(h, 8);
        if (!s.name.empty() && s.name[0] == '/') {
            char* end = nullptr;
            unsigned long offset = std::strtoul(s.name.c_str() + 1, &end, 10);
            if (*end != 0) throw CoffError(path + ": bad section name " + s.name);
            s.name = longName(static_cast<uint32_t>(offset));
        }
        s.size = b.u32(h + 16);
        uint32_t raw = b.u32(h + 20);
        uint32_t relocs = b.u32(h + 24);
        uint16_t nRelocs = b.u16(h + 32);
        s.characteristics = b.u32(h + 36);
        if (!s.isUninitialised() && raw != 0) {
            b.need(raw, s.size, "section data");
            s.data.assign(bytes.begin() + raw, bytes.begin() + raw + s.size);
        }
        b.need(relocs, static_cast<size_t>(nRelocs) * relocationSize, "relocations");
        for (uint16_t r = 0; r < nRelocs; ++r) {
            size_t at = relocs + r * relocationSize;
            s.relocations.push_back({b.u32(at), b.u32(at + 4), b.u16(at + 8)});
        }
        obj.sections.push_back(std::move(s));
    }

    for (uint32_t i = 0; i < nSymbols; ++i) {
        size_t at = symtab + i * symbolSize;
        CoffSymbol s;
        s.index = i;
        s.name = b.u32(at) == 0 ? longName(b.u32(at + 4)) : b.fixedName(at, 8);
        s.value = b.u32(at + 8);
        s.section = static_cast<int16_t>(b.u16(at + 12));
        s.type = b.u16(at + 14);
        s.storageClass = bytes[at + 16];
        uint8_t aux = bytes[at + 17];
        obj.symbols.push_back(std::move(s));
        i += aux;
    }
    return obj;
}

CoffObject readCoff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CoffError(path + ": cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseCoff(path, bytes);
}

}  // namespace vt::sdk
