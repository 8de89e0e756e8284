// HostFiles start-up: the executable's directory and name, a replacement
// root from "/USE" on the command line, the temporary directory, and the
// host directory installed as Files.dir.
#include "boot/linked_module.h"
#include "files/host_files.h"

namespace vt::files {

extern "C" {
Dir HostFiles_dir;
FullName HostFiles_appName;
int32_t HostFiles_main;
ParamStringMapper HostFiles_MapParamString;
}
FullName startupDir;
int32_t startupLen;

namespace {

// A token of the command line p from i on: name as written, opt in capitals
// with a minus read as a slash. A token longer than a ShortName is cut and
// marked too long.
struct Token {
    ShortName name;
    ShortName opt;
    bool tooLong;
};

void GetName(const char* p, int32_t& i, Token& t) {
    auto code = [&](int32_t k) { return static_cast<unsigned char>(p[k]); };
    while (code(i) == ' ') ++i;
    unsigned char term = ' ';
    if (code(i) == '\'' || code(i) == '"') term = code(i++);
    int32_t n = 0;
    t.tooLong = false;
    for (; code(i) >= 32 && code(i) != term; ++i) {
        if (n == pathLen - 1) {
            t.tooLong = true;
            continue;
        }
        unsigned char ch = code(i);
        t.name[n] = static_cast<char>(ch);
        if ((ch >= 'a' && ch <= 'z') || ch >= 224 || ch == 184) ch = static_cast<unsigned char>(National_Cap(ch));
        else if (ch == '-') ch = '/';
        t.opt[n++] = static_cast<char>(ch);
    }
    if (code(i) > 32) ++i;
    while (code(i) >= 1 && code(i) <= 32) ++i;
    t.name[n] = t.opt[n] = 0;
}

bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// An existing directory, or a drive (a letter, a colon and at most one
// backslash) that exists even without a medium.
bool Accepted(const char* path) {
    DWORD attr = GetFileAttributesA(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return true;
    char c = path[0];
    bool drive = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' &&
                 (path[2] == 0 || (path[2] == '\\' && path[3] == 0));
    return drive && GetDriveTypeA(path) >= DRIVE_REMOVABLE;
}

// The replacement root named after "/USE", or false.
bool ReplacementRoot(FullName& root) {
    const char* p = GetCommandLineA();
    int32_t i = 0;
    Token t;
    while (static_cast<unsigned char>(p[i]) >= 32) {
        GetName(p, i, t);
        if (!Same(t.opt, "/USE") || static_cast<unsigned char>(p[i]) < 32) continue;
        GetName(p, i, t);
        if (t.tooLong || t.name[0] == 0) continue;
        char expanded[258];
        DWORD n = ExpandEnvironmentStringsA(t.name, expanded, sizeof expanded);
        const char* path = n == 0 || n > sizeof expanded ? t.name : expanded;
        if (Accepted(path)) {
            ToLong(path, root, pathLen);
            return true;
        }
    }
    return false;
}

Locator LocatorOf(const char16_t* path) {
    Locator loc = HostFiles_NewLocator(path, pathLen);
    if (!loc) kernel::Trap<trap::internalFailure>();
    return loc;
}

void Init() {
    HostFiles_dir = New<HostDirectory>(HostFiles_Directory_rec_desc);
    if (!HostFiles_dir) kernel::Trap<trap::internalFailure>();
    ShortName exe8;
    DWORD n = GetModuleFileNameA(nullptr, exe8, pathLen);
    if (n == 0 || n >= static_cast<DWORD>(pathLen)) kernel::Trap<trap::internalFailure>();
    FullName exe;
    ToLong(exe8, exe, pathLen);
    GetPath(exe, startupDir);
    startupLen = Length(startupDir);
    HostFiles_dir->startup.set(LocatorOf(startupDir));

    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(exe8, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        ToLong(fd.cFileName, HostFiles_appName, pathLen);
        FindClose(h);
    } else {
        int32_t skip = startupLen > 0 ? startupLen + 1 : 0;
        Copy(exe + skip, HostFiles_appName, pathLen);
    }
    int32_t dot = -1;
    for (int32_t i = 0; HostFiles_appName[i]; ++i)
        if (HostFiles_appName[i] == '.') dot = i;
    if (dot > 0) HostFiles_appName[dot] = 0;

    FullName root;
    if (ReplacementRoot(root)) {
        // A launcher that quotes a path ending in a backslash doubles it.
        int32_t len = Length(root);
        while (len > 1 && IsSeparator(root[len - 1])) root[--len] = 0;
        Locator loc = LocatorOf(root);
        loc->rootLen = Length(loc->path);
        HostFiles_dir->startup.set(loc);
    }

    // Without a temporary directory from Windows, scratch files go beside the executable.
    ShortName temp8;
    DWORD t = GetTempPathA(pathLen, temp8);
    FullName temp;
    if (t == 0 || t >= static_cast<DWORD>(pathLen)) Copy(startupDir, temp, pathLen);
    else ToLong(temp8, temp, pathLen);
    HostFiles_dir->temp.set(LocatorOf(temp));

    RemoveDeadTemps(HostFiles_dir->startup.get()->path);
    RemoveDeadTemps(HostFiles_dir->temp.get()->path);
    Files_SetDir(reinterpret_cast<fd::Directory>(HostFiles_dir));
    HostFiles_main = 0;
}

}  // namespace

}  // namespace vt::files

VT_MODULE_BODY(HostFiles) { vt::files::Init(); }
