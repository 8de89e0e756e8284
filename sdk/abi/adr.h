// A 32-bit address as it is stored in the layouts shared with compiled code.
// The same headers are compiled by the kernel (i686, where the address can be
// followed) and by the host tools (x86-64, where it is only a number), so no
// shared layout ever holds a native pointer.
#pragma once
#include <cstdint>

namespace vt::abi {

template <class T>
struct Adr {
    uint32_t value;

    bool isNil() const { return value == 0; }
#if UINTPTR_MAX == 0xFFFFFFFFu
    T* get() const { return reinterpret_cast<T*>(value); }
    T* operator->() const { return get(); }
    void set(const T* p) { value = reinterpret_cast<uint32_t>(p); }
#endif
};

static_assert(sizeof(Adr<int>) == 4);

}  // namespace vt::abi
