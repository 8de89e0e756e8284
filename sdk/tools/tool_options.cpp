/*
 * Handles a lone --help or --version argument and writes a tool's output to a file or standard
 * output. writeChangedOutput compares first and hands the actual writing to writeOutput, and both
 * report failure by returning false, with no message.
 */
#include "tool_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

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
        // Flushing before the test brings errors of still buffered bytes into the result.
        return static_cast<bool>(std::cout.flush());
    }
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

bool writeChangedOutput(const std::string& path, const void* data, size_t size) {
    if (path == "-") return writeOutput(path, data, size);
    std::ifstream in(path, std::ios::binary);
    std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened leaves in false, so a missing file is created even when size is
    // 0 and old, also empty, would compare equal.
    if (in && old.size() == size && std::equal(old.begin(), old.end(), static_cast<const char*>(data))) return true;
    // Through a file of its own and a rename: tools that make the same file at
    // once, and compilers that read it meanwhile, never see it half written.
    std::string temp = path + ".tmp" + std::to_string(getpid());
    if (writeOutput(temp, data, size) && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    // Either the write or the rename may have failed, and the temporary file must not stay behind.
    std::remove(temp.c_str());
    return false;
}

}  // namespace vt::sdk
