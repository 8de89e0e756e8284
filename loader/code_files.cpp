#include "loader/code_files.h"

#include "kernel/services/utilities.h"

namespace vt::loader {

namespace {

constexpr int pathLen = 260;

// The start-up directory, without a trailing separator, found once.
char startup[pathLen];
int startupLen = -1;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The first argument after a "/USE" on the command line, quoted or not and with
// environment variables expanded, that names a directory; false without one.
bool UseDirectory(char* dir) {
    const char* p = GetCommandLineA();
    for (; *p; ++p) {
        if ((p[0] != '/' && p[0] != '-') || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, p + 1, 3, "USE", 3) != CSTR_EQUAL ||
            !IsSpace(p[4]))
            continue;
        p += 4;
        while (IsSpace(*p)) ++p;
        char stop = *p == '"' ? '"' : ' ';
        if (*p == '"') ++p;
        int n = 0;
        while (*p && *p != stop && !(stop == ' ' && *p == '\t') && n < pathLen - 1) dir[n++] = *p++;
        dir[n] = 0;
        char expanded[pathLen];
        DWORD len = ExpandEnvironmentStringsA(dir, expanded, pathLen);
        if (len > 0 && len <= static_cast<DWORD>(pathLen)) lstrcpyA(dir, expanded);
        DWORD attr = n > 0 ? GetFileAttributesA(dir) : INVALID_FILE_ATTRIBUTES;
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    return false;
}

void FindStartup() {
    if (!UseDirectory(startup)) {
        DWORD n = GetModuleFileNameA(nullptr, startup, pathLen);
        if (n == 0 || n >= pathLen) n = 0;
        startup[n] = 0;
        while (n > 0 && startup[n - 1] != '\\' && startup[n - 1] != '/') --n;
        startup[n] = 0;
    }
    startupLen = lstrlenA(startup);
    while (startupLen > 0 && (startup[startupLen - 1] == '\\' || startup[startupLen - 1] == '/')) startup[--startupLen] = 0;
}

// Appends "\" and s (narrowed to bytes); false when the path would not fit.
bool Append(char* path, int& n, const char16_t* s) {
    if (n < 0 || n + 1 >= pathLen) return false;
    path[n++] = '\\';
    for (; *s; ++s) {
        if (n + 1 >= pathLen) return false;
        path[n++] = static_cast<char>(*s);
    }
    path[n] = 0;
    return true;
}

CodeFile Open(const char16_t* sub, const char16_t* file) {
    char path[pathLen];
    int n = startupLen;
    for (int i = 0; i <= n; ++i) path[i] = startup[i];
    if ((sub[0] && !Append(path, n, sub)) || !Append(path, n, u"Code") || !Append(path, n, file)) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

CodeFile ThisObjFile(const char16_t* name) {
    if (startupLen < 0) FindStartup();
    char16_t head[256], tail[256];
    kernel::Kernel_SplitName(name, 256, head, 256, tail, 256);
    kernel::Kernel_MakeFileName(tail, 256, u"kmc", 4);
    CodeFile f = Open(head, tail);
    if (!f && head[0] == 0) f = Open(u"System", tail);
    return f;
}

void CloseFile(CodeFile f) {
    if (f) CloseHandle(f);
}

void Reader::Open(CodeFile f) {
    file_ = f;
    SetPos(0);
}

void Reader::SetPos(int32_t pos) {
    next_ = end_ = 0;
    eof_ = false;
    SetFilePointer(file_, pos, nullptr, FILE_BEGIN);
}

bool Reader::Fill() {
    DWORD got = 0;
    if (!ReadFile(file_, buffer_, bufferSize, &got, nullptr) || got == 0) {
        eof_ = true;
        return false;
    }
    next_ = 0;
    end_ = static_cast<int32_t>(got);
    return true;
}

void Reader::ReadBytes(uint8_t* to, int32_t n) {
    int32_t i = 0;
    for (; i < n && next_ < end_; ++i) to[i] = buffer_[next_++];
    if (i == n) return;
    // The rest straight from the file, past the buffer.
    DWORD got = 0;
    if (!ReadFile(file_, to + i, static_cast<DWORD>(n - i), &got, nullptr)) got = 0;
    if (static_cast<int32_t>(got) < n - i) eof_ = true;
    for (i += static_cast<int32_t>(got); i < n; ++i) to[i] = 0;
}

}  // namespace vt::loader
