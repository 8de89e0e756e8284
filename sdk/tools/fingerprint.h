// The one fingerprint function of the system. The module linker and the
// generator of the boot image's tables both use it, so a module linked
// against an interface and the module that exports it agree exactly when
// the interface is the same.
#pragma once
#include <cstdint>
#include <string_view>

namespace vt::sdk {

// An integer constant's fingerprint: its value rotated left by one bit.
int32_t constantFingerprint(int32_t value);

// A procedure signature in canonical form (see declarations.h): "()" for a
// procedure without parameters and result, whose fingerprint is 4.
int32_t signatureFingerprint(std::string_view canonical);

// A type's structure in canonical form. Record types get a second
// fingerprint from their extended form, which also covers size and methods.
int32_t structureFingerprint(std::string_view canonical);

}  // namespace vt::sdk
