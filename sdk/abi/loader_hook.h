// The fields of a LoaderHook record: the outcome of its last ThisMod call.
// The same layout is the loader result in every thread's record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "module.h"

namespace vt::abi {

struct LoaderResult {
    int32_t res;
    char16_t importing[nameLen];  // the module whose import could not be satisfied
    char16_t imported[nameLen];   // the module that failed
    char16_t object[nameLen];     // the object that failed
};

static_assert(offsetof(LoaderResult, res) == 0);
static_assert(offsetof(LoaderResult, importing) == 4);
static_assert(offsetof(LoaderResult, imported) == 516);
static_assert(offsetof(LoaderResult, object) == 1028);
static_assert(sizeof(LoaderResult) == 1540);

}  // namespace vt::abi
