#include "link_cures.h"

namespace vt::sdk {

namespace {

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The compiler's own helpers in libgcc: 64-bit arithmetic (__divdi3,
// __udivmoddi4, __ashldi3...), bit counts (__popcountsi2...) and the stack probe.
bool isLibgccHelper(const std::string& cName) {
    if (!startsWith(cName, "__")) return false;
    for (const char* tail : {"di3", "di4", "si2", "di2", "ti3", "sf", "df"})
        if (endsWith(cName, tail)) return true;
    return cName == "__chkstk_ms" || cName == "___chkstk_ms" || cName == "__chkstk" || cName == "__alloca";
}

}  // namespace

std::string cureOfUndefined(const std::string& symbol) {
    if (symbol.size() < 2 || symbol[0] != '_') return "";
    std::string cName = symbol.substr(1);
    if (cName == "memcpy" || cName == "memset" || cName == "memmove" || cName == "memcmp")
        return ": the compiler calls " + cName +
               " on its own; link the SDK's runtime archive with -a .../libvt_module_runtime.a "
               "(lib/ of the installed SDK, build/target/ of the repository)";
    if (isLibgccHelper(cName))
        return ": it is a helper the compiler calls (64-bit division and the like); link the compiler's libgcc with "
               "-a $(i686-w64-mingw32-gcc -print-libgcc-file-name)";
    if (startsWith(cName, "_imp__")) {
        std::string proc = cName.substr(6);
        size_t at = proc.find('@');
        std::string name = proc.substr(0, at);
        return ": a module has no C runtime, so " + name +
               " of the C runtime is not there; import the procedure from its Windows DLL through a declaration, such as "
               "int32_t VT_CALL " + name + "(...) VT_DLL(KERNEL32, " + name + "); (the procedure must be stdcall), "
               "or write it in the module";
    }
    return "";
}

std::string whatTheCodeDefinesInstead(const std::string& symbol, const std::map<std::string, uint32_t>& codeSymbols) {
    std::string plain = symbol.substr(0, symbol.rfind('@'));
    if (codeSymbols.count(plain))
        return "; the code defines " + plain + ", a cdecl procedure: define it with VT_CALL";
    for (auto it = codeSymbols.lower_bound(plain + "@"); it != codeSymbols.end() && startsWith(it->first, plain + "@"); ++it)
        return "; the code defines " + it->first + ", with other parameters: make its parameters those the header declares";
    return "";
}

}  // namespace vt::sdk
