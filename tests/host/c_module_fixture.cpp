/*
 * Provides the two halves of a linker test. Scratch turns declarations and C text into files,
 * compiles them and runs the linker on the objects together with the archives, all inside one
 * directory that its destructor deletes. load then takes the linker's bytes, lays the blocks out
 * at the fixed addresses of Loaded and patches the fixups, after which word and string read the
 * result by address.
 */
#include "c_module_fixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "abi/code_file.h"

namespace vt::test {

namespace fs = std::filesystem;

Scratch::Scratch() {
    static std::atomic<int> counter{0};
    // The process id separates test programs that run at once, the counter the objects within one;
    // remove_all clears what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("vt_sdk_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

Scratch::~Scratch() { fs::remove_all(dir_); }

std::string Scratch::write(const std::string& name, const std::string& text) const {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// A failed compile is recorded without ending the test, and the path is returned all the same, so
// callers go on with an object that may not exist.
std::string Scratch::compile(const std::string& name, const std::string& source, const std::string& flags) const {
    std::string c = write(name + ".c", source), o = (dir_ / (name + ".o")).string(), log = (dir_ / (name + ".log")).string();
    std::string cmd = std::string(VT_MINGW_GCC) +
                      " -c -O2 -Wall -Wextra -Werror -ffreestanding -fno-asynchronous-unwind-tables -fno-ident -fno-stack-protector -fno-common " + flags + " -I " +
                      VT_SDK_INCLUDE + " -I " + dir_.string() + " -o " + o + " " + c + " 2>" + log;
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        ADD_FAILURE() << name << " does not compile:\n" << s.str();
    }
    return o;
}

std::vector<std::string> Scratch::archives() const {
    std::string runtime = (dir_ / "libruntime.a").string();
    // The runtime is compiled once per directory; later calls find the archive and reuse it.
    if (!fs::exists(runtime)) {
        std::string o = compile("memory", "#include \"" VT_SDK_RUNTIME "/memory.c\"\n");
        if (std::system((std::string(VT_MINGW_AR) + " rcs " + runtime + " " + o).c_str()) != 0) ADD_FAILURE() << "no runtime archive";
    }
    return {runtime, VT_LIBGCC};
}

sdk::LinkOutput Scratch::link(const std::string& decl, const std::vector<std::string>& sources) const {
    sdk::LinkInput in;
    size_t cut = decl.find('\n');
    // Skips the seven characters of "module ": for "module M\n" the newline is at 8, so one
    // character, "M", is taken. The text must begin this way.
    std::string name = decl.substr(7, cut - 7);  // "module NAME"
    in.declarations = write(name + ".decl", decl);
    for (size_t i = 0; i < sources.size(); ++i) in.objects.push_back(compile(name + std::to_string(i), sources[i]));
    in.archives = archives();
    in.symbolDirs = {dir_.string()};
    return sdk::linkModule(in);
}

std::string Scratch::refusal(const std::string& decl, const std::vector<std::string>& sources) const {
    try {
        link(decl, sources);
    } catch (const sdk::LinkError& e) {
        return e.what();
    }
    return "";
}

uint32_t Loaded::word(uint32_t a) const {
    const std::vector<uint8_t>* b = &module;
    uint32_t base = moduleBlock;
    if (a >= descriptorBlock) b = &descriptor, base = descriptorBlock;
    uint32_t at = a - base;
    if (at + 4 > b->size()) {
        ADD_FAILURE() << "address " << std::hex << a << " lies outside the blocks";
        return 0;
    }
    // The top byte is widened first, since shifting a byte of 0x80 or more by 24 would overflow an
    // int.
    return (*b)[at] | (*b)[at + 1] << 8 | (*b)[at + 2] << 16 | static_cast<uint32_t>((*b)[at + 3]) << 24;
}

std::string Loaded::string(uint32_t a) const {
    std::string s;
    for (;; ++a) {
        // Reads the aligned word that holds the byte and shifts the byte down: for 0x00400006 that
        // is the word at 0x00400004 shifted by 16. Outside the blocks word gives 0, which ends the
        // string.
        uint32_t w = word(a & ~3u);
        char c = static_cast<char>(w >> (8 * (a & 3)));
        if (!c || s.size() > 255) return s;
        s += c;
    }
}

Loaded load(const std::vector<uint8_t>& bytes, const std::function<uint32_t(const std::string&, const std::string&)>& imported,
            const std::function<uint32_t(uint32_t)>& importedWord) {
    Loaded l;
    std::string error = sdk::readCodeFile(bytes, l.file);
    EXPECT_EQ(error, "");
    const sdk::CodeFile& f = l.file;
    l.module = f.meta;
    l.module.insert(l.module.end(), f.code.begin(), f.code.end());
    l.module.resize(l.module.size() + f.vs);
    l.descriptor = f.descriptor;
    auto locate = [&](int32_t link) -> std::pair<std::vector<uint8_t>*, uint32_t> {
        abi::codeFile::LinkPlace p = abi::codeFile::placeOfLink(link, f.ms);
        uint32_t at = static_cast<uint32_t>(p.offset);
        // Code offsets count from the start of the code, but the vector holds the meta block
        // first, so ms is added.
        if (p.block == abi::codeFile::Block::code) return {&l.module, f.ms + at};
        return {p.block == abi::codeFile::Block::meta ? &l.module : &l.descriptor, at};
    };
    auto apply = [&](const std::vector<sdk::FixupChain>& list, uint32_t adr) {
        for (const sdk::FixupChain& c : list)
            for (const sdk::ChainLocation& loc : c.locations) {
                auto [block, at] = locate(loc.link);
                uint32_t linkadr = (block == &l.module ? Loaded::moduleBlock : Loaded::descriptorBlock) + at;
                uint32_t v = adr + c.offset;
                // A relative field counts from the byte after itself: at 0x00400100 with target
                // 0x00400200 it holds 0x200 - 0x104 = 0xFC.
                if (loc.kind == abi::fixRelative) v -= linkadr + 4;
                else if (loc.kind == abi::fixIndirect && importedWord) v = importedWord(v);
                else if (loc.kind != abi::fixAbsolute) ADD_FAILURE() << "fixup kind " << loc.kind << " at link " << loc.link;
                for (int i = 0; i < 4; ++i) (*block)[at + i] = static_cast<uint8_t>(v >> (8 * i));
            }
    };
    // Matched to the fixup lists by position, so this order must stay that of the lists in the
    // code file.
    uint32_t targets[] = {Loaded::newRec, Loaded::newArr, l.meta(), Loaded::descriptorBlock, l.code(), l.vars()};
    for (size_t i = 0; i < f.fixupLists.size(); ++i) apply(f.fixupLists[i], targets[i]);
    for (const sdk::ImportSection& s : f.importSections)
        for (const sdk::ImportEntry& e : s.entries)
            if (!(e.mode == 2 && e.fixups.empty())) apply(e.fixups, imported(s.module, e.name));
    return l;
}

}  // namespace vt::test
