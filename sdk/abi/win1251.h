// The letter pairs of the Windows-1251 code page, for character codes below
// 256: the Latin letters "A".."Z" and "a".."z", the Russian capitals 0xC0..0xDF
// and small letters 0xE0..0xFF, and capital IO 0xA8 with small io 0xB8.
// Module National and the kernel's own lower-case table (for module and
// file names) both follow these rules.
#pragma once

namespace vt::win1251 {

constexpr bool IsCapital(char16_t ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= 0xC0 && ch <= 0xDF) || ch == 0xA8; }

constexpr bool IsSmall(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= 0xE0 && ch <= 0xFF) || ch == 0xB8; }

constexpr char16_t LowerOf(char16_t ch) {
    if (ch == 0xA8) return 0xB8;
    return IsCapital(ch) ? static_cast<char16_t>(ch + 0x20) : ch;
}

constexpr char16_t UpperOf(char16_t ch) {
    if (ch == 0xB8) return 0xA8;
    return IsSmall(ch) ? static_cast<char16_t>(ch - 0x20) : ch;
}

}  // namespace vt::win1251
