/*
 * Tests and lowers character case; Low needs InitLowerCase to have run, IsCap does not.
 */
#include "kernel/services/characters.h"

#include "abi/win1251.h"

namespace vt::kernel {

// Zero until filled: Low would then return 0 below 256.
char16_t toLower[256];

void InitLowerCase() {
    for (int i = 0; i < 256; ++i) toLower[i] = win1251::LowerOf(static_cast<char16_t>(i));
}

bool IsCap(char16_t ch) { return win1251::IsCapital(ch); }

char16_t Low(char16_t ch) { return ch < 256 ? toLower[ch] : ch; }

}  // namespace vt::kernel
