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

}  // namespace vt::kernel
