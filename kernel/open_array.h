// Open arrays as compiled code passes them, address then length in
// elements, with the run-time checks that compiled code makes: an index
// outside the array is trap 135, and a string that does not fit its
// destination is trap 136. A string ends at its first 0; an array without
// one is read up to its end, where the index check stops it.
#pragma once
#include <cstdint>

#include "kernel/traps/trap.h"

namespace vt::kernel {

template <class C>
struct OpenArray {
    C* adr;
    int32_t len;

    // Always inlined, so that a trap lies in the code of the module that indexes.
    [[gnu::always_inline]] C& operator[](int32_t i) const {
        if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(len)) Trap<trap::indexOutOfRange>();
        return adr[i];
    }
};

template <class C>
[[gnu::always_inline]] inline int32_t StringLength(OpenArray<C> s) {
    int32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

template <class D, class S>
[[gnu::always_inline]] inline void CopyString(OpenArray<D> dst, OpenArray<S> src) {
    int32_t n = StringLength(src);
    if (n >= dst.len) Trap<trap::stringTooLong>();
    for (int32_t i = 0; i <= n; ++i) dst.adr[i] = src.adr[i];
}

}  // namespace vt::kernel
