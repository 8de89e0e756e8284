// The kernel's own case rules, for module and file names: the capitals and
// lower-case letters of the Windows-1251 code page.
#pragma once

namespace vt::kernel {

bool IsCap(char16_t ch);
// ch itself from 256 up.
char16_t Low(char16_t ch);

}  // namespace vt::kernel
