// The kernel's own case rules, for module and file names: the capitals and
// the lower-case table of the Windows-1251 code page. The table is filled
// during start-up, before any module body runs.
#pragma once

namespace vt::kernel {

extern char16_t toLower[256];

void InitLowerCase();

bool IsCap(char16_t ch);
// ch itself from 256 up.
char16_t Low(char16_t ch);

}  // namespace vt::kernel
