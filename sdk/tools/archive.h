// A reader of the ar archives of the MinGW tool chain (libgcc.a), enough to
// find the member object that defines a symbol.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coff.h"

namespace vt::sdk {

class Archive {
public:
    // Throws CoffError naming the file and what is wrong with it.
    static Archive read(const std::string& path);

    // Where the member lies that the symbol index names for the symbol.
    std::optional<size_t> memberOf(const std::string& symbol) const;
    // The member at that position, read as an object; it must define the
    // symbol the index names it for.
    CoffObject member(size_t position, const std::string& symbol) const;

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint32_t> symbols_;  // symbol -> member header position
};

}  // namespace vt::sdk
