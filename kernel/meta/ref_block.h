// Cursor-style readers of a module's reference block. A cursor is the
// address of the next unread byte; the readers trust the block and stop
// only at its 0 terminator.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

namespace vt::kernel {

void RefCh(int32_t& ref, uint8_t& ch);
void RefNum(int32_t& ref, int32_t& x);
// A name longer than 255 bytes stops with trap 135.
void RefName(int32_t& ref, char* n);

extern "C" void __stdcall Kernel_GetRefProc(int32_t* ref, int32_t* adr, char* name);
extern "C" void __stdcall Kernel_GetRefVar(int32_t* ref, uint8_t* mode, uint8_t* form, abi::Type** desc, int32_t* adr,
                                           char* name);
extern "C" int32_t __stdcall Kernel_SourcePos(Module* mod, int32_t codePos);

}  // namespace vt::kernel
