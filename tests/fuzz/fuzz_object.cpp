// Fuzzes the COFF reader, the archive reader and the module linker with
// its readers of DWARF line tables and frame variables (the corpus starts
// from objects compiled with -g, tests/fuzz/run.sh): an input that begins
// like an archive is the archive a fixed object is linked against (it
// needs memcpy from it); any other input is the object linked on its own.
// A refusal is a LinkError; anything else (a crash, a sanitizer report,
// another exception) is a fault.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "module_linker.h"

namespace {

std::string dir;

std::string write(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = (std::filesystem::temp_directory_path() / ("vt_fuzz_object_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const char decl[] = "module Fuzzed\nvar count: int32\nproc Run(x: int32): int32\n";
    write("Fuzzed.decl", reinterpret_cast<const uint8_t*>(decl), sizeof decl - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vt::sdk::LinkInput in;
    in.declarations = dir + "/Fuzzed.decl";
    if (size >= 8 && std::memcmp(data, "!<arch>\n", 8) == 0) {
        in.objects = {VT_FUZZ_SEED_OBJECT};
        in.archives = {write("input.a", data, size)};
    } else {
        in.objects = {write("input.o", data, size)};
    }
    try {
        vt::sdk::linkModule(in);
    } catch (const vt::sdk::LinkError&) {
    }
    return 0;
}
