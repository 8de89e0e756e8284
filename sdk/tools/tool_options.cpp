#include "tool_options.h"

#include <fstream>
#include <iostream>

namespace vt::sdk {

std::optional<int> infoOption(int argc, char** argv, const char* tool, const char* usage) {
    if (argc != 2) return std::nullopt;
    std::string a = argv[1];
    if (a == "--help" || a == "-h") {
        std::cout << usage;
        return 0;
    }
    if (a == "--version") {
        std::cout << tool << " " VT_SDK_VERSION "\n";
        return 0;
    }
    return std::nullopt;
}

bool writeOutput(const std::string& path, const void* data, size_t size) {
    if (path == "-") {
        std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(std::cout.flush());
    }
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

}  // namespace vt::sdk
