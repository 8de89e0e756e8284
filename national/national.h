// Module National: which characters are letters and capitals, case
// conversion, and conversion between Windows-1251 codes and Unicode.
// Characters from 256 up are left alone by case conversion.
#pragma once

namespace vt::national {

// A letter in its Windows-1251 form: Cyrillic letters given as Unicode are not.
bool IsLetter(char16_t ch);
// The Unicode Cyrillic block 0x400..0x4FF.
bool IsCyrillic(char16_t ch);

}  // namespace vt::national
