// What every tool of the SDK does alike: --help and --version, and an
// output file "-" that means standard output.
#pragma once
#include <optional>
#include <string>

namespace vt::sdk {

// For --help (the usage, on standard output) and --version as the only
// argument: the exit code; otherwise nothing.
std::optional<int> infoOption(int argc, char** argv, const char* tool, const char* usage);

// Writes data to path, or to standard output for "-"; false if it cannot.
bool writeOutput(const std::string& path, const void* data, size_t size);

// Likewise, but a file that already holds exactly these bytes is left as it
// is, so that its time stays and nothing made from it is made again.
bool writeChangedOutput(const std::string& path, const void* data, size_t size);

}  // namespace vt::sdk
