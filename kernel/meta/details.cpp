// Until detail descriptors exist in the kernel, no record type has details.
#include "kernel/meta/details.h"

namespace vt::kernel {

abi::Directory* CreateDetailDesc(abi::RecordType* t) {
    t->base[abi::maxExtensionLevel].value = abi::detailCache::none;
    return nullptr;
}

void CreateDetails(uint32_t, abi::Directory*) {}

}  // namespace vt::kernel
