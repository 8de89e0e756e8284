// The file system seen from a module body after start-up: what VELTRANE_PROBE asks for.
//   startup   the start-up locator, appName, the locator of Code and a file
//             found through the shadow directory (shadow.txt in Code)
//   ask       New in VELTRANE_PROBE_DIR\a\b\c, asking, twice
//   lost-dir  a dirty buffer of a new file whose directory VELTRANE_PROBE_DIR
//             was removed: Flush traps
#include <string>

#include "FilesProbe_decl.h"
#include "boot/linked_module.h"
#include "print.h"

using namespace vt::abi::files;
namespace files = vt::decl::Files;

namespace {

HostLocator* This(const std::u16string& path) {
    return reinterpret_cast<HostLocator*>(files::Directory_This(Files_dir, path.c_str(), static_cast<int32_t>(path.size() + 1)));
}

std::string Narrow(const char16_t* s) {
    std::string r;
    while (*s) r += static_cast<char>(*s++);
    return r;
}

std::string Env(const char* name) {
    char v[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
    return n == 0 || n >= sizeof v ? std::string() : std::string(v);
}

void Line(const std::string& s) { Print((s + "\n").c_str()); }

void Startup() {
    HostLocator* root = reinterpret_cast<HostDirectory*>(Files_dir)->startup.get();
    Line("startup=" + Narrow(root->path) + " rootLen=" + std::to_string(root->rootLen));
    Line("appName=" + Narrow(HostFiles_appName));
    Line("maxLen=" + std::to_string(root->maxLen));
    HostLocator* code = This(u"Code");
    Line("code=" + Narrow(code->path) + " rootLen=" + std::to_string(code->rootLen));
    Name n{};
    std::u16string shadow = u"shadow.txt";
    for (size_t i = 0; i < shadow.size(); ++i) n[i] = shadow[i];
    auto* f = reinterpret_cast<HostFile*>(files::Directory_Old(Files_dir, &code->base, n, true));
    Line(f ? "shadow=" + Narrow(f->name) : "shadow res=" + std::to_string(code->base.res));
}

void Ask() {
    std::string dir = Env("VELTRANE_PROBE_DIR");
    std::u16string path(dir.begin(), dir.end());
    for (int i = 0; i < 2; ++i) {
        HostLocator* loc = This(path + u"\\a\\b\\c");
        files::File f = files::Directory_New(Files_dir, &loc->base, true);
        Line("new res=" + std::to_string(loc->base.res) + (f ? " file" : " none"));
    }
}

void LostDir() {
    std::string dir = Env("VELTRANE_PROBE_DIR");
    HostLocator* loc = This(std::u16string(dir.begin(), dir.end()));
    files::File f = files::Directory_New(Files_dir, &loc->base, false);
    files::Writer w = files::File_NewWriter(f, nullptr);
    files::Writer_WriteByte(w, 1);
    RemoveDirectoryA(dir.c_str());
    Line("flush");
    files::File_Flush(f);
    Line("not reached");
}

}  // namespace

VT_MODULE_BODY(FilesProbe) {
    std::string mode = Env("VELTRANE_PROBE");
    if (mode == "startup") Startup();
    else if (mode == "ask") Ask();
    else if (mode == "lost-dir") LostDir();
}
