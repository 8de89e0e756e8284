// The one fingerprint function of the system. The module linker and the
// generator of the boot image's tables both use it, so a module linked
// against an interface and the module that exports it agree exactly when
// the interface is the same.
//
// Fingerprints follow structure. A type's covers its form, its size and
// its visible parts, recursively through the types it names: a record's
// name, size, base type, fields (name, offset, type, attributes) and
// methods (slot, name, signature); an array's length and element type; a
// pointer's record type. Types that refer to each other in a circle (a
// record with a pointer to itself) each name the others of the circle and
// share the structure of all of them, so a fingerprint does not depend on
// the order of the declarations or on where its computation starts, and a
// change anywhere in the circle reaches all of its types. A record's second
// fingerprint adds what importers do not see but a module extending it
// depends on: its hidden fields, its finalizer and its base type's second
// fingerprint. A procedure's fingerprint covers the modes and types of its
// parameters and its result; a procedure type's is that of its signature;
// a variable's is its type's.
#pragma once
#include <cstdint>

namespace vt::sdk {

class Universe;
struct TypeRef;
struct Signature;

// A procedure without parameters and result; also word 0 of Kernel.Command's descriptor.
constexpr int32_t emptySignatureFingerprint = 4;

// An integer constant's fingerprint: its value rotated left by one bit.
int32_t constantFingerprint(int32_t value);

// Sets fprint and fprint2 of every type of a universe whose names are resolved.
void computeTypeFingerprints(Universe& u);

// After computeTypeFingerprints.
int32_t typeFingerprint(const Universe& u, const TypeRef& t);
int32_t signatureFingerprint(const Universe& u, const Signature& s);

}  // namespace vt::sdk
