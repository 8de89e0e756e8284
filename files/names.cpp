// Names: the 8-bit forms Win32 takes, result codes from Win32 errors, the
// comparison of names, full names from a directory and a name, types and
// directories of names.
#include "files/host_files.h"

namespace vt::files {

// Turns file names between their 16-bit and 8-bit forms, joins, splits and compares them, and maps
// Win32 errors to result codes. A full name is built by Append, matched by Diff and narrowed by
// ToShort for a Win32 call; names found by a search come back through ToLong. Array lengths count
// the closing zero, so len holds len - 1 characters. Copy and the two converters trap when that is
// exceeded, while Append cuts and returns false.
void Copy(const char16_t* src, char16_t* dst, int32_t len) {
    int32_t n = Length(src);
    if (n >= len) kernel::Trap<kernel::trap::stringTooLong>();
    for (int32_t i = 0; i <= n; ++i) dst[i] = src[i];
}

void ToShort(const char16_t* s, char* d, int32_t dlen) {
    for (int32_t i = 0;; ++i) {
        if (i == dlen) kernel::Trap<kernel::trap::stringTooLong>();
        if (!(d[i] = static_cast<char>(s[i]))) return;
    }
}

// The unsigned cast keeps bytes above 127 from being sign-extended: 0xE9 becomes 0x00E9, not
// 0xFFE9.
void ToLong(const char* s, char16_t* d, int32_t dlen) {
    for (int32_t i = 0;; ++i) {
        if (i == dlen) kernel::Trap<kernel::trap::stringTooLong>();
        if (!(d[i] = static_cast<unsigned char>(s[i]))) return;
    }
}

int32_t Error(int32_t n) {
    switch (n) {
        case 0: return decl::Files::resOk;
        case win::invalidName: return decl::Files::resBadName;
        case win::fileNotFound:
        case win::pathNotFound: return decl::Files::resNotFound;
        case win::fileExists:
        case win::alreadyExists: return decl::Files::resExists;
        case win::writeProtect: return decl::Files::resWriteProtect;
        case win::sharingViolation:
        case win::accessDenied:
        case win::networkAccessDenied: return decl::Files::resDenied;
        case win::notEnoughMemory: return decl::Files::resNoMemory;
        case win::handleDiskFull:
        case win::diskFull:
        case win::tooManyOpenFiles: return decl::Files::resDiskFull;
        // Unlisted errors stay recognizable by their negated number: 87 gives -87, and cancelled
        // (-8) gives 8.
        default: return -n;
    }
}

// The sign orders the sorted listings, and 0 means the same name. Both separators count as equal
// even when case matters. A prefix comes first, as its closing zero is the smaller character.
int32_t Diff(const char16_t* a, const char16_t* b, bool caseSens) {
    for (int32_t i = 0;; ++i) {
        char16_t x = a[i], y = b[i];
        if (x != y) {
            if (!caseSens) {
                x = National_Cap(x);
                y = National_Cap(y);
            }
            if (x == '\\') x = '/';
            if (y == '\\') y = '/';
            if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        }
        if (x == 0) return 0;
    }
}

bool Append(const char16_t* path, Str name, const char16_t* type, int32_t max, char16_t* res, int32_t len) {
    bool fits = true;
    int32_t i = 0, p = Length(path);
    // The separator is added below, so path must come without one at its end.
    if (p > 0 && IsSeparator(path[p - 1])) kernel::Trap<trap::internalFailure>();
    for (; i < p; ++i) {
        if (i == len - 1) {
            fits = false;
            break;
        }
        res[i] = path[i];
    }
    if (p > 0) {
        if (i < len - 1) res[i++] = '\\';
        else fits = false;
    }
    const int32_t first = max == 12 ? 8 : max;
    int32_t n = 0, m = first, dot = -1;
    for (int32_t j = 0; j < name.len && name.adr[j] != 0; ++j) {
        char16_t ch = name.adr[j];
        if (i == len - 1) {
            fits = false;
            break;
        }
        if (IsSeparator(ch)) {
            res[i++] = ch;
            n = 0;
            m = first;
            dot = -1;
        } else if (n < m || (ch == '.' && n == 8)) {
            res[i++] = ch;
            ++n;
            if (ch == '.') {
                dot = n;
                if (max == 12) m = n + 3;
            }
        }
    }
    if (dot == -1 && type[0] != 0) {
        if (max == 12) m = n + 4;
        if (n < m) {
            if (i < len - 1) {
                res[i++] = '.';
                dot = ++n;
            } else {
                fits = false;
            }
        }
    }
    // Holds when the dot was just added or the name itself ends in one, so "a." with type "txt"
    // gives "a.txt".
    if (n == dot) {
        for (int32_t j = 0; type[j] != 0 && n < m; ++j, ++n) {
            if (i == len - 1) {
                fits = false;
                break;
            }
            res[i++] = type[j];
        }
    }
    res[i] = 0;
    return fits;
}

void GetType(Str name, Type& type) {
    int32_t dot = -1;
    for (int32_t i = 0; i < name.len && name.adr[i] != 0; ++i)
        if (name.adr[i] == '.') dot = i;
    int32_t n = 0;
    // A leading dot starts no type.
    if (dot > 0)
        for (int32_t i = dot + 1; n < typeLen - 1 && i < name.len && name.adr[i] != 0; ++i) type[n++] = National_Low(name.adr[i]);
    type[n] = 0;
}

void GetPath(const char16_t* fname, FullName& path) {
    Copy(fname, path, pathLen);
    int32_t i = Length(path) - 1;
    while (i > 0 && !IsSeparator(path[i]) && path[i - 1] != ':') --i;
    // An empty name starts at -1. "C:f" gives "C:", and a bare "f" gives an empty path.
    if (i < 0) i = 0;
    path[i] = 0;
}

}  // namespace vt::files
