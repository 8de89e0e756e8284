// Missing directories: made, with their missing parents, after a question
// to the user when one may be asked; the questions of the file system.
#include "files/host_files.h"

namespace vt::files {

constexpr int32_t textLen = 300, titleLen = 32;

// Returns 0 or the Windows error code. The path itself is tried first; only when something above
// it is missing does the function call itself on the parent and try again, so for a\b\c with only
// a present, b is made and then c.
int32_t CreateDir(const char16_t* path) {
    if (path[0] == 0) kernel::Trap<trap::internalFailure>();
    ShortName p;
    ToShort(path, p, pathLen);
    SECURITY_ATTRIBUTES sa{12, nullptr, FALSE};
    int32_t res = CreateDirectoryA(p, &sa) ? 0 : static_cast<int32_t>(GetLastError());
    if (res == win::fileNotFound || res == win::pathNotFound) {
        FullName parent;
        GetPath(path, parent);
        // An empty parent ends the recursion. If the parent can't be made, res keeps the error of
        // the first attempt.
        if (parent[0] != 0 && CreateDir(parent) == 0) res = CreateDirectoryA(p, &sa) ? 0 : static_cast<int32_t>(GetLastError());
    }
    return res;
}

int Ask(const char16_t* key, const char16_t* p0, const char16_t* p1, const char16_t* titleKey, const char16_t* fallback,
        UINT style) {
    char16_t text[textLen], title[titleLen];
    // The mapper is optional: without it the text is the bare p0 and the title the fallback. The
    // lengths passed to it count the terminating zero.
    if (ParamStringMapper map = HostFiles_MapParamString) {
        text[0] = title[0] = 0;
        map(key, Length(key) + 1, p0, Length(p0) + 1, p1, Length(p1) + 1, u"", 1, text, textLen);
        map(titleKey, Length(titleKey) + 1, u"", 1, u"", 1, u"", 1, title, titleLen);
    } else {
        Copy(p0, text, textLen);
        Copy(fallback, title, titleLen);
    }
    char text8[textLen], title8[titleLen];
    ToShort(text, text8, textLen);
    ToShort(title, title8, titleLen);
    return Kernel_MessageBox(HostFiles_main, text8, textLen, title8, titleLen, static_cast<int32_t>(style));
}

int32_t CheckPath(const char16_t* path, bool ask) {
    int answer = ask ? Ask(u"#Host:CreateDir", path, u"", u"#Host:MissingDirectory", u"Missing Directory", MB_OKCANCEL | MB_ICONINFORMATION)
                     : IDOK;
    // Not asking counts as consent; any answer but OK leaves the disk untouched.
    return answer == IDOK ? CreateDir(path) : cancelled;
}

}  // namespace vt::files
