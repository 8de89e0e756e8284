// Conservative roots: the stacks and saved registers of the main thread and
// of every task, mainTLS, and the interface records that COM still counts.
// Every word that lies within the heap's bounds is a candidate; candidates
// are gathered in batches, sorted, and matched against the heap in one
// ascending walk that marks every block a candidate points into (its tag
// word included). Candidates that point into free blocks, cluster headers or
// gaps between clusters keep nothing.
//
// A frozen thread is scanned from the stack pointer of its context, which
// GetThreadContext gives only once the thread has really stopped. Its
// registers are scanned too, EAX included: compiled code may hold the only
// reference to a new object there. When a thread's context cannot be read,
// its whole committed stack is scanned; when not even that can be found,
// the collection frees nothing.
#include "kernel/collector/collector.h"

#include "kernel/collector/module_references.h"
#include "kernel/kernel.h"
#include "kernel/locks/tls.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

bool rootsLost;
uint32_t ownFrames;

namespace {

constexpr int batchSize = 1023;
// One more than a batch: MarkLocals ends with the single candidate heapMax.
uint32_t candidates[batchSize + 1];
int nofcand;

constexpr DWORD stillRunning = 258;  // WAIT_TIMEOUT
constexpr int startDay = 2;  // of a task's startTime: year, month, day, ...
constexpr DWORD contextFlags = 0x10003;  // control and integer registers of the i386 context

DWORD self;
// Whether the collecting thread's own stack was scanned as the main
// thread's or a task's.
bool selfScanned;
CONTEXT context;

// The upper end of the calling thread's stack as the platform records it.
uint32_t OwnStackBase() {
    uint32_t base;
    asm volatile("movl %%fs:4, %0" : "=r"(base));
    return base;
}

void ShellSort(uint32_t* a, int n) {
    int h = 1;
    do h = 3 * h + 1;
    while (h <= n);
    do {
        h /= 3;
        for (int i = h; i < n; ++i) {
            uint32_t p = a[i];
            int j = i;
            while (j >= h && a[j - h] > p) {
                a[j] = a[j - h];
                j -= h;
            }
            a[j] = p;
        }
    } while (h > 1);
}

bool IsInterfaceRecord(uint32_t blk) {
    uint32_t tag = TagOf(blk);
    if (tag & abi::tagBit::flags || IsFree(blk)) return false;
    const auto* t = reinterpret_cast<const abi::RecordType*>(tag);
    return t->base[0].value == reinterpret_cast<uint32_t>(&Kernel_Interface_rec_desc) &&
           reinterpret_cast<const InterfaceRec*>(blk + 4)->ref > 0;
}

// Sorts the batch and marks the blocks its candidates point into; marks the
// interface records with a positive count among the blocks passed over.
void CheckCandidates(uint32_t besides) {
    ShellSort(candidates, nofcand);
    int i = 0;
    for (Cluster c = root; c; c = c->next) {
        uint32_t blk = reinterpret_cast<uint32_t>(c) + clusterHead;
        uint32_t end = blk + static_cast<uint32_t>((c->size - clusterHead) / blockUnit * blockUnit);
        while (candidates[i] < blk)
            if (++i == nofcand) return;
        while (blk < end) {
            uint32_t next = blk + LengthOf(blk);
            if (candidates[i] < next) {
                if (!IsFree(blk)) MarkBesides(blk, besides);
                while (candidates[i] < next)
                    if (++i == nofcand) return;
            } else if (IsInterfaceRecord(blk)) {
                MarkBesides(blk, besides);
            }
            blk = next;
        }
    }
}

// Candidates of stacks with the same block to spare share batches: each
// batch costs a walk of the heap up to its largest candidate.
uint32_t batchBesides;

void Flush() {
    if (nofcand > 0) CheckCandidates(batchBesides);
    nofcand = 0;
}

void Candidate(uint32_t v, uint32_t besides) {
    NoteModuleCandidate(v);
    if (v <= heapMin || v >= heapMax) return;
    if (besides != batchBesides) {
        Flush();
        batchBesides = besides;
    }
    candidates[nofcand++] = v;
    if (nofcand == batchSize) Flush();
}

// The words from sp up to base (exclusive).
void MarkStack(uint32_t base, uint32_t sp, uint32_t besides) {
    for (uint32_t a = sp & ~3u; a < base; a += 4) Candidate(*reinterpret_cast<const uint32_t*>(a), besides);
}

void MarkRegisters(const CONTEXT& ctx, uint32_t besides) {
    const DWORD registers[] = {ctx.Edi, ctx.Esi, ctx.Ebx, ctx.Edx, ctx.Ecx, ctx.Eax, ctx.Ebp};
    for (DWORD r : registers) Candidate(r, besides);
}

// Every readable committed page of the stack that ends at base, from the
// start of its reservation: without a stack pointer, the part in use is not
// known. VirtualQuery describes the pages from a given one upwards.
void MarkWholeStack(uint32_t base, uint32_t besides) {
    MEMORY_BASIC_INFORMATION m;
    if (!VirtualQuery(reinterpret_cast<void*>(base - 4), &m, sizeof m) || m.State != MEM_COMMIT) {
        rootsLost = true;
        return;
    }
    for (uint32_t a = reinterpret_cast<uint32_t>(m.AllocationBase); a < base;) {
        if (!VirtualQuery(reinterpret_cast<void*>(a), &m, sizeof m)) {
            rootsLost = true;
            return;
        }
        uint32_t end = reinterpret_cast<uint32_t>(m.BaseAddress) + static_cast<uint32_t>(m.RegionSize);
        if (end > base) end = base;
        if (m.State == MEM_COMMIT && !(m.Protect & (PAGE_GUARD | PAGE_NOACCESS))) MarkStack(end, a, besides);
        a = end;
    }
}

// A frozen thread: its stack from the stack pointer of its context, then its registers.
void MarkFrozen(HANDLE thread, uint32_t base, uint32_t besides) {
    context.ContextFlags = contextFlags;
    if (!GetThreadContext(thread, &context)) {
        MarkWholeStack(base, besides);
        return;
    }
    MarkStack(base, context.Esp, besides);
    MarkRegisters(context, besides);
}

// Up to the top of the main thread's stack, not to the base that Start
// sets for the main loop: the frames above it, the loader's and the module
// bodies' that called Start, are live and return when the loop does.
void MarkMain() {
    uint32_t base = mainStackTop;
    if (self == mainThreadId) {
        MarkStack(base, ownFrames, 0);
        selfScanned = true;
    } else {
        MarkFrozen(mainThread, base, 0);
    }
}

uint32_t Word(const void* p) { return reinterpret_cast<uint32_t>(p); }
uint32_t OwnerOf(const TaskNode* t) { return static_cast<uint32_t>(t->owner); }

void MarkTask(TaskNode* t) {
    uint32_t base = static_cast<uint32_t>(t->stackTop);
    if (t->uid == self) {
        MarkStack(base, ownFrames, OwnerOf(t));
        selfScanned = true;
    } else if (WaitForSingleObject(reinterpret_cast<HANDLE>(t->id), 0) == stillRunning && t->startTime[startDay] != 0) {
        MarkFrozen(reinterpret_cast<HANDLE>(t->id), base, OwnerOf(t));
    }
    MarkRoot(Word(t->param), OwnerOf(t));
    MarkRoot(Word(t->restoreParam), OwnerOf(t));
}

template <class F>
void ForEachTask(F f) {
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next) f(t);
}

}  // namespace

void MarkLocals(bool all) {
    static int skipped;  // by the first pass
    self = GetCurrentThreadId();
    nofcand = 0;
    batchBesides = 0;
    if (all && skipped == 0) return;
    if (!all) {
        skipped = 0;
        selfScanned = false;
        MarkMain();
    }
    ForEachTask([all](TaskNode* t) {
        // Whether the owner is reached depends on every candidate so far.
        if (t->owner && !all) Flush();
        if (!t->owner || Marked(OwnerOf(t)) || all) MarkTask(t);
        else ++skipped;
    });
    if (!all) {
        MarkStack(reinterpret_cast<uint32_t>(&mainTLS) + abi::mainTLSSize, reinterpret_cast<uint32_t>(&mainTLS), 0);
        // A thread the kernel did not start that collects keeps what its own stack holds.
        if (!selfScanned) MarkStack(OwnStackBase(), ownFrames, 0);
    }
    // The last batch ends with heapMax: its walk passes every block, for
    // the interface-record rule.
    if (batchBesides != 0) Flush();
    batchBesides = 0;
    candidates[nofcand++] = heapMax;
    Flush();
}

// Tasks whose owners nothing else reaches are asked to complete; their
// owners survive this collection, and the second MarkLocals pass scans them.
void SweepTasks() {
    ForEachTask([](TaskNode* t) {
        if (t->owner && !Marked(OwnerOf(t))) {
            t->sweeped = true;
            t->complete = true;
        }
    });
    ForEachTask([](TaskNode* t) {
        if (t->owner && !Marked(OwnerOf(t))) Mark(OwnerOf(t));
    });
}

}  // namespace vt::kernel
