// Details: run-time descriptions of record fields, built once per type.
#pragma once
#include <cstdint>

#include "abi/directory.h"
#include "abi/type.h"

namespace vt::kernel {

// Builds the detail directory of t, stores it (or detailCache::none) in
// t->base[15] and returns it, or null when t has none.
abi::Directory* CreateDetailDesc(abi::RecordType* t);
// Creates the detail objects of the new record obj.
void CreateDetails(uint32_t obj, abi::Directory* dir);

}  // namespace vt::kernel
