// The scan that tells whether anything still reaches a kept module
// (kernel/modules/kept_modules.h). It rides on a full collection, under the
// exclusive lock: the words of the collector's conservative roots (stacks,
// saved registers, mainTLS) pass through NoteModuleCandidate while they are
// marked; after the sweep come every word of the heap's blocks, of the
// image's writable sections (the linked modules' descriptors and globals,
// the kernel's statics), of the loaded modules' descriptor and variable
// blocks and of the task nodes, then the descriptor blocks of the kept modules reached so far, until
// no more are reached.
//
// What escapes it: addresses that only the platform holds (a window
// procedure, a callback, a thread's start), memory the kernel does not know
// (the process heap but for task nodes, memory a module allocated from the
// platform), threads the kernel did not start, and addresses kept in any
// form other than a word that points into the block (split, offset or
// encoded).
#pragma once
#include <cstdint>

namespace vt::kernel {

struct ModuleScanBounds {
    uint32_t low, span;          // the reserve; span 0 while no scan runs
    uint32_t recordLow, recordSpan;  // the table of module block records
};
extern ModuleScanBounds moduleScan;

void NoteModuleCandidateSlow(uint32_t v);
inline void NoteModuleCandidate(uint32_t v) {
    if (v - moduleScan.low < moduleScan.span || v - moduleScan.recordLow < moduleScan.recordSpan) NoteModuleCandidateSlow(v);
}

// Before a full collection marks: whether a scan is due (a module was kept
// since the last one, or one was found unreached once); then it starts.
bool BeginModuleScan();
// After the sweep. complete: the collection read every root (not rootsLost);
// otherwise nothing is decided.
void FinishModuleScan(bool complete);

}  // namespace vt::kernel
