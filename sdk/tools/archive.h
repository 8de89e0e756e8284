// A reader of the ar archives of the MinGW tool chain (libgcc.a), enough to
// find the member object that defines a symbol.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coff.h"

namespace vt::sdk {

class Archive {
public:
    // Throws CoffError naming the file and what is wrong with it.
    static Archive read(const std::string& path);

    // The member that defines the symbol, read as an object; false if none.
    bool memberDefining(const std::string& symbol, CoffObject& out) const;

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint32_t> symbols_;  // symbol -> member header position
};

}  // namespace vt::sdk
