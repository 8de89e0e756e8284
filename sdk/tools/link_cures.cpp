/*
 * Picks a hint for a link error from the form of the symbol alone. Both functions expect 32-bit
 * Windows names, with a leading underscore and, for stdcall, "@" and the parameter bytes at the
 * end, and return "" when no case fits.
 */
#include "link_cures.h"

namespace vt::sdk {

namespace {

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// The names with two leading underscores are the compiler's own helpers in
// libgcc: 64-bit arithmetic (__divdi3, __udivmoddi4...), conversions, bit
// counts, the stack probe (___chkstk_ms).
bool isCompilerHelper(const std::string& cName) { return startsWith(cName, "__"); }

}  // namespace

std::string cureOfUndefined(const std::string& symbol) {
    if (symbol.size() < 2 || symbol[0] != '_') return "";
    std::string cName = symbol.substr(1);
    if (cName == "memcpy" || cName == "memset" || cName == "memmove" || cName == "memcmp")
        return ": the compiler calls " + cName +
               " on its own; link the SDK's runtime archive with -a .../libvt_module_runtime.a "
               "(lib/ of the installed SDK, build/target/ of the repository)";
    if (startsWith(cName, "_imp__")) {
        // In "_imp__lstrlenA@4" the "@" is at 14, so 8 characters from 6 give "lstrlenA". Without
        // "@" the count is huge and the rest of the name is taken.
        std::string name = cName.substr(6, cName.find('@') - 6);
        return ": a module has neither the C runtime nor import libraries, so " + name +
               " is not there; import the procedure from its Windows DLL through a declaration with VT_DLL, as in "
               "int32_t VT_CALL lstrlenA(const char *s) VT_DLL(KERNEL32, lstrlenA); or write it in the module";
    }
    if (isCompilerHelper(cName))
        return ": it is a helper the compiler calls (64-bit division and the like); link the compiler's libgcc with "
               "-a $(i686-w64-mingw32-gcc -print-libgcc-file-name)";
    return "";
}

std::string whatTheCodeDefinesInstead(const std::string& symbol, const std::map<std::string, uint32_t>& codeSymbols) {
    // "_Hello_Twice@4" gives "_Hello_Twice"; a symbol without "@" stays whole.
    std::string plain = symbol.substr(0, symbol.rfind('@'));
    if (codeSymbols.count(plain))
        return "; the code defines " + plain + ", a cdecl procedure: define it with VT_CALL";
    // The map is sorted, so the first key not below "_Hello_Twice@" has that beginning if one
    // exists, such as "_Hello_Twice@8". The symbol itself must be absent, as codeSymbolOf has
    // found, or it could be the one reported.
    auto other = codeSymbols.lower_bound(plain + "@");
    if (other != codeSymbols.end() && startsWith(other->first, plain + "@"))
        return "; the code defines " + other->first + ", with other parameters: make its parameters those the header declares";
    return "";
}

}  // namespace vt::sdk
