// Compiles C modules with the MinGW compiler and links them with the module
// linker, in a scratch directory of their own; and a small loader that
// patches a code file's blocks as if they were loaded at fixed addresses,
// written from the code file format alone, to check what the linker wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "code_file_reader.h"
#include "module_linker.h"

namespace vt::test {

class Scratch {
public:
    Scratch();
    ~Scratch();
    std::string write(const std::string& name, const std::string& text) const;
    // The object compiled from the C source, flags after the usual ones;
    // fails the test if it does not compile.
    std::string compile(const std::string& name, const std::string& source, const std::string& flags = "") const;
    // The archive of the module runtime (memory primitives) and libgcc.
    std::vector<std::string> archives() const;
    // Links declarations and C sources; symbol files are looked for in this directory.
    sdk::LinkOutput link(const std::string& decl, const std::vector<std::string>& sources) const;
    // The message of the refusal, or "" if the link succeeds.
    std::string refusal(const std::string& decl, const std::vector<std::string>& sources) const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The blocks of a code file patched for these addresses.
struct Loaded {
    static constexpr uint32_t moduleBlock = 0x00400000, descriptorBlock = 0x00800000;
    static constexpr uint32_t newRec = 0x7000000, newArr = 0x7100000;
    sdk::CodeFile file;
    std::vector<uint8_t> module;  // meta, code, variables
    std::vector<uint8_t> descriptor;
    uint32_t meta() const { return moduleBlock; }
    uint32_t code() const { return moduleBlock + file.ms; }
    uint32_t vars() const { return moduleBlock + file.ms + file.cs; }
    uint32_t word(uint32_t address) const;  // a word of either block
    std::string string(uint32_t address) const;
};

// imported(module, name) gives an imported object's address, importedWord
// the words of the imported modules' memory (for kind 102). Only the kinds
// the linker writes (absolute, relative, word at) are applied.
Loaded load(const std::vector<uint8_t>& codeFile, const std::function<uint32_t(const std::string&, const std::string&)>& imported,
            const std::function<uint32_t(uint32_t)>& importedWord = nullptr);

}  // namespace vt::test
