/*
 * Gives the file tests a private directory on the real disk and looks at it through Windows
 * directly, so that what the code under test claims can be checked independently. The constructor
 * clears and makes the directory, the tests fill and list it, and the destructor removes it by the
 * same recursive helper. Failures are mostly silent: a missing file reads as empty and has size
 * -1.
 */
#include "files_fixture.h"

#include <algorithm>

namespace vt::files::test {

namespace {

void Remove(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = fd.cFileName;
            // Following these two entries would recurse without end or climb out of the directory.
            if (n == "." || n == "..") continue;
            std::string p = dir + "\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Remove(p);
            else DeleteFileA(p.c_str());
        } while (FindNextFileA(h, &fd));
        // The search must be closed first, since its handle keeps the directory in use.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

// Characters are widened one by one, which is right for ASCII paths.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const char16_t* s) {
    std::string r;
    while (*s) r += static_cast<char>(*s++);
    return r;
}

ScratchDir::ScratchDir() {
    static int count;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string t = temp;
    if (!t.empty() && t.back() == '\\') t.pop_back();
    // The process id separates test runs going on together, and the count separates directories
    // within one run.
    path_ = t + "\\vtfiles" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count);
    // An earlier run with the same process id may have left its files here.
    Remove(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { Remove(path_); }

std::vector<std::string> ScratchDir::names(const std::string& sub) const {
    std::vector<std::string> v;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(((sub.empty() ? path_ : *this / sub) + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return v;
    do {
        std::string n = fd.cFileName;
        if (n != "." && n != "..") v.push_back(n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(v.begin(), v.end());
    return v;
}

int64_t ScratchDir::size(const std::string& name) const {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((*this / name).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FindClose(h);
    // The low half is enough for files below 4 GB.
    return fd.nFileSizeLow;
}

void ScratchDir::write(const std::string& name, const std::vector<uint8_t>& data) const {
    HANDLE h = CreateFileA((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(h);
}

std::vector<uint8_t> ScratchDir::read(const std::string& name) const {
    std::vector<uint8_t> v;
    // Sharing for writing lets a file be read here while a writer still has it open.
    HANDLE h = CreateFileA((*this / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return v;
    v.resize(GetFileSize(h, nullptr));
    DWORD n;
    ReadFile(h, v.data(), static_cast<DWORD>(v.size()), &n, nullptr);
    CloseHandle(h);
    return v;
}

}  // namespace vt::files::test
