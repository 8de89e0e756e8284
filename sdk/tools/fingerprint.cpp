#include "fingerprint.h"

namespace vt::sdk {

namespace {

constexpr int32_t emptySignature = 4;

// FNV-1a over the canonical text, with a domain prefix so that a signature
// and a structure with the same text do not share a fingerprint.
int32_t hash(std::string_view domain, std::string_view text) {
    uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 16777619u;
        }
    };
    mix(domain);
    mix(text);
    return static_cast<int32_t>(h);
}

}  // namespace

int32_t constantFingerprint(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return static_cast<int32_t>(v << 1 | v >> 31);
}

int32_t signatureFingerprint(std::string_view canonical) {
    if (canonical == "()") return emptySignature;
    int32_t h = hash("signature:", canonical);
    // Only the empty signature may have the empty signature's fingerprint.
    return h == emptySignature ? emptySignature + 1 : h;
}

int32_t structureFingerprint(std::string_view canonical) { return hash("structure:", canonical); }

}  // namespace vt::sdk
