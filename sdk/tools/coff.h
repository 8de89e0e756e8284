// A reader of the i386 COFF objects that the MinGW compiler and linker write.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::sdk {

struct CoffError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CoffRelocation {
    uint32_t offset;       // within the section
    uint32_t symbolIndex;  // index into CoffObject::symbols' table numbering
    uint16_t type;
};

struct CoffSection {
    std::string name;
    uint32_t size = 0;
    uint32_t characteristics = 0;
    std::vector<uint8_t> data;  // empty for uninitialised sections
    std::vector<CoffRelocation> relocations;

    bool isCode() const { return characteristics & 0x20; }
    bool isComdat() const { return characteristics & 0x1000; }
    bool isUninitialised() const { return characteristics & 0x80; }
};

struct CoffSymbol {
    std::string name;
    uint32_t value = 0;
    int16_t section = 0;  // 1-based; 0 undefined, -1 absolute, -2 debug
    uint16_t type = 0;
    uint8_t storageClass = 0;
    uint32_t index = 0;  // position in the symbol table, counting auxiliary records

    bool isFunction() const { return (type >> 4) == 2; }
    bool isExternal() const { return storageClass == 2; }
    bool isStatic() const { return storageClass == 3; }
};

struct CoffObject {
    std::string path;
    std::vector<CoffSection> sections;
    std::vector<CoffSymbol> symbols;
    std::vector<int32_t> symbolPositions;  // by symbol table index: position in symbols, or -1 (auxiliary records)

    // 1-based section number of the section with that name, or 0.
    int sectionNumber(const std::string& name) const;
    // The symbol at that symbol table index, or null.
    const CoffSymbol* symbolAt(uint32_t index) const;
};

// Throws CoffError naming the file, the section or symbol and what is wrong:
// every count, offset and size is checked against the file, and every
// symbol's section number and value against the section table.
CoffObject readCoff(const std::string& path);
CoffObject parseCoff(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vt::sdk
