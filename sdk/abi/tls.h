// The per-thread record, reached through the kernel's thread-local slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "loader_hook.h"
#include "module.h"

namespace vt::abi {

struct TLS {
    int32_t base;  // stack base: upper end of the area trap reports walk and the collector scans
    int32_t id;    // task id, 0 in the main thread
    int32_t trapCount;
    // The thread's last trap.
    int32_t err, pc, sp, fp, stack, val;
    bool viewing;
    bool nestedTrap;
    uint32_t trapCleaners;  // TrapCleaner
    uint32_t trapChecker;   // Handler
    LoaderResult loaderResult;  // of the last lookup this thread asked for
    int32_t lockCount;  // depth of the c-lock held, 0 = none
    uint32_t lockProc;  // which c-lock kind, meaningful while lockCount > 0
};

constexpr size_t mainTLSSize = 1612;  // the main thread's static block

static_assert(offsetof(TLS, base) == 0);
static_assert(offsetof(TLS, id) == 4);
static_assert(offsetof(TLS, trapCount) == 8);
static_assert(offsetof(TLS, err) == 12 && offsetof(TLS, val) == 32);
static_assert(offsetof(TLS, viewing) == 36 && offsetof(TLS, nestedTrap) == 37);
static_assert(offsetof(TLS, trapCleaners) == 40 && offsetof(TLS, trapChecker) == 44);
static_assert(offsetof(TLS, loaderResult) == 48);
static_assert(offsetof(TLS, loaderResult.importing) == 52);
static_assert(offsetof(TLS, loaderResult.imported) == 564);
static_assert(offsetof(TLS, loaderResult.object) == 1076);
static_assert(offsetof(TLS, lockCount) == 1588 && offsetof(TLS, lockProc) == 1592);
static_assert(sizeof(TLS) <= mainTLSSize);

}  // namespace vt::abi
