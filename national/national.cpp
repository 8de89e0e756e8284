// Module National: Cyrillic character classes and Windows-1251 conversion.
// The body fills the four tables; they are read-only afterwards, so every
// procedure may be called from any thread without a lock.
#include "national.h"

#include "abi/win1251.h"
#include "boot/linked_module.h"
#include "kernel/traps/trap.h"

namespace vt::national {

namespace {

constexpr int codes = 256;
constexpr char16_t cyrillicBlock = 0x400;  // the block 0x400..0x4FF
constexpr char16_t unknown = u'?';

char16_t toUpper[codes];
char16_t toLower[codes];
char16_t fromWin1251[codes];
char16_t toWin1251[codes];  // indexed by the Unicode character minus cyrillicBlock

void Init() {
    for (int i = 0; i < codes; ++i) {
        toLower[i] = win1251::LowerOf(static_cast<char16_t>(i));
        toUpper[i] = win1251::UpperOf(static_cast<char16_t>(i));
    }
    // Only the ASCII half and the Russian letters have a Unicode character;
    // the other codes of the page read as "?".
    for (int i = 0; i < codes; ++i) fromWin1251[i] = i < 0x80 ? static_cast<char16_t>(i) : unknown;
    for (int i = 0xC0; i < codes; ++i) fromWin1251[i] = static_cast<char16_t>(0x410 + (i - 0xC0));
    fromWin1251[0xA8] = 0x401;
    fromWin1251[0xB8] = 0x451;
    for (char16_t& c : toWin1251) c = unknown;
    for (int i = 0; i < codes; ++i)
        if (IsCyrillic(fromWin1251[i])) toWin1251[fromWin1251[i] - cyrillicBlock] = static_cast<char16_t>(i);
}

}  // namespace

VT_MODULE_BODY(National) { Init(); }

bool IsLetter(char16_t ch) {
    char16_t upper = ch & ~0x20;
    return (upper >= u'A' && upper <= u'Z') || (ch >= 0xC0 && ch <= 0xFF) || ch == 0xA8 || ch == 0xB8;
}

bool IsCyrillic(char16_t ch) { return ch >= cyrillicBlock && ch < cyrillicBlock + codes; }

extern "C" char16_t __stdcall National_Cap(char16_t ch) { return ch < codes ? toUpper[ch] : ch; }

extern "C" char16_t __stdcall National_Low(char16_t ch) { return ch < codes ? toLower[ch] : ch; }

extern "C" bool __stdcall National_IsCap(char16_t ch) { return win1251::IsCapital(ch); }

extern "C" bool __stdcall National_IsFirstIdentChar(char16_t ch) { return IsLetter(ch) || ch == u'_'; }

extern "C" bool __stdcall National_IsIdentChar(char16_t ch) { return IsLetter(ch) || ch == u'_' || (ch >= u'0' && ch <= u'9'); }

extern "C" char16_t __stdcall National_ConvertToUnicode(char16_t ch) {
    if (ch >= codes) kernel::Trap<kernel::trap::indexOutOfRange>();
    return fromWin1251[ch];
}

extern "C" char16_t __stdcall National_ConvertFromUnicode(char16_t ch) {
    if (ch < 0x7F) return ch;
    return IsCyrillic(ch) ? toWin1251[ch - cyrillicBlock] : unknown;
}

}  // namespace vt::national
