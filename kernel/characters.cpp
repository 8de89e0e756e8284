/*
 * Passes both case questions straight to win1251 and keeps no state.
 */
#include "characters.h"

#include "national/win1251.h"

namespace vt::kernel {

bool IsCap(char16_t ch) { return win1251::IsCapital(ch); }

char16_t Low(char16_t ch) { return win1251::LowerOf(ch); }

}  // namespace vt::kernel
