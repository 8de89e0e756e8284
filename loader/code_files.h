// Code files on disk: where a module's code file lies below the start-up
// directory, and the one buffered reader that reads them, file after file.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::loader {

// An open code file, or 0.
using CodeFile = HANDLE;

// Sub/Code/Name.kmc for a module SubName; Code/Name.kmc and then
// System/Code/Name.kmc for a name without subsystem. The start-up
// directory is the one "/USE" names on the command line, else the
// executable's folder.
CodeFile ThisObjFile(const char16_t* name);
void CloseFile(CodeFile f);

// Reads a file through a buffer; a read past the end yields zeros and sets eof.
class Reader {
public:
    void Open(CodeFile f);
    uint8_t ReadByte() {
        if (next_ == end_ && !Fill()) return 0;
        return buffer_[next_++];
    }
    void ReadBytes(uint8_t* to, int32_t n);
    void SetPos(int32_t pos);
    bool Eof() const { return eof_; }

private:
    bool Fill();

    static constexpr int32_t bufferSize = 64 * 1024;
    CodeFile file_ = nullptr;
    int32_t next_ = 0, end_ = 0;
    bool eof_ = false;
    uint8_t buffer_[bufferSize];
};

}  // namespace vt::loader
