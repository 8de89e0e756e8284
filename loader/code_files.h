// Code files, found and read through Files.dir: where a module's code file
// lies below the start-up directory, and the one reader, inp, that reads
// them file after file.
#pragma once
#include <cstdint>

#include "abi/files.h"

namespace vt::loader {

// An open code file (a Files.File), or null.
using CodeFile = abi::files::File*;

// Sub/Code/Name.kmc for a module SubName; Code/Name.kmc and then
// System/Code/Name.kmc for a name without subsystem, below the start-up
// directory of Files.dir.
CodeFile ThisObjFile(const char16_t* name);
void CloseFile(CodeFile f);

// The loader's reader inp on the file being read. The file's reader traps
// at a position beyond the file's end; a code file's sizes and positions
// are outside input, so such a position never reaches it: it reads as the
// end of the file. A read past the end yields zeros and sets eof until
// the next SetPos.
namespace inp {
bool Open(CodeFile f);  // false: no reader
uint8_t ReadByte();
void ReadBytes(uint8_t* to, int32_t n);
void SetPos(int32_t pos);
bool Eof();
void Drop();
}  // namespace inp

}  // namespace vt::loader
