// The kernel's lists of global trap checkers and of cleaners: entries of
// the record type CList in the collected heap, reachable from the traced
// globals trapCheckers and cleaners, most recently installed first, and
// changed only under listsCS.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

struct CListRec {
    CListRec* next;
    Command do_;   // "do" in the declarations
    bool trapped;  // set while a cleaner runs; still set after one that trapped
};
using CList = CListRec*;

static_assert(sizeof(CListRec) == decl::Kernel::CList_rec_size && offsetof(CListRec, next) == decl::Kernel::CList_rec_next &&
              offsetof(CListRec, do_) == decl::Kernel::CList_rec_do &&
              offsetof(CListRec, trapped) == decl::Kernel::CList_rec_trapped);

// Under Try for Cleanup: calls the cleaner of the entry at a and clears its
// trapped flag when the cleaner returns.
void __stdcall CleanupTry(int32_t a, int32_t b, int32_t c);

}  // namespace vt::kernel
