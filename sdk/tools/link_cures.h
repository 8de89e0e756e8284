// What to do about the link errors that module authors run into most: the
// text appended to "undefined symbol S is no import" and to an export the
// code defines differently from its declaration.
#pragma once
#include <map>
#include <string>

namespace vt::sdk {

// The cure for an undefined symbol that no import, DLL procedure or archive
// gives, or "" when it is none of the common slips.
std::string cureOfUndefined(const std::string& symbol);

// For a declared procedure whose stdcall symbol (such as _Hello_Twice@4) the
// code does not define: what it defines under that name instead, from the
// symbols of its code, or "".
std::string whatTheCodeDefinesInstead(const std::string& symbol, const std::map<std::string, uint32_t>& codeSymbols);

}  // namespace vt::sdk
