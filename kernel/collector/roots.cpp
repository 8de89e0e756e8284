// Conservative roots: the stacks and saved registers of the main thread and
// of every task, every kernel thread's record, and the interface records
// that COM still counts. Every word that lies within the heap's bounds is a
// candidate. The candidates of all threads go into one array, which is
// sorted and matched against the clusters in ascending order; the block a
// candidate points into (its tag word included) is found from the index of
// block starts (kernel/heap/block_starts.h), and the candidates after it
// that lie in the same block need no search. Marking thus costs what the
// candidates cost, not what the heap holds. Candidates that point into free
// blocks, cluster headers or gaps between clusters keep nothing. The
// interface records are found from the same index.
//
// A task whose owner is not yet marked is not scanned: its stack must not
// keep its owner alive. Its roots are taken in a later round, once a round
// has marked the owner, or after SweepTasks has flagged the task and kept
// its owner. A task is therefore only scanned when its owner is marked or
// it has none, and nothing need be spared when marking from it.
//
// A frozen thread is scanned from the stack pointer of the context that the
// freezer read, which GetThreadContext gives only once the thread has
// really stopped. Its registers are scanned too, EAX included: compiled
// code may hold the only reference to a new object there. When a thread's
// context could not be read, its whole committed stack is scanned; when not
// even that can be found, the collection frees nothing. A thread held
// parked is scanned from the frame of its wait (kernel/locks/parking.h).
#include "kernel/collector/collector.h"

#include "kernel/collector/module_references.h"
#include "kernel/heap/block_starts.h"
#include "kernel/kernel.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/tls.h"
#include "kernel/modules/code_owner.h"
#include "kernel/tasks/freezer.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

constexpr DWORD stillRunning = 258;  // WAIT_TIMEOUT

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
    return IsInterfaceType(reinterpret_cast<const abi::RecordType*>(tag)) && reinterpret_cast<const InterfaceRec*>(blk + 4)->ref > 0;
}

// The interface-record rule: every interface record whose count is positive
// is a root. Unmarked records only: a marked one is kept already.
void MarkInterfaceRecords() {
    for (Cluster c = root; c; c = c->next)
        ForEachInterfaceRecord(BlockArea(c), AreaEnd(c), [](uint32_t blk) {
            Count(&HeapCounters::interfaceChecks);
            if (IsInterfaceRecord(blk)) Mark(blk);
        });
}

// Sorts the candidates and marks the blocks they point into, cluster by
// cluster. Candidates below a cluster's first block or beyond its last lie
// in a header or a gap.
void CheckCandidates() {
    Count(&HeapCounters::candidateBatches);
    ShellSort(collection.candidates, collection.candidateCount);
    const uint32_t* v = collection.candidates;
    const uint32_t* end = v + collection.candidateCount;
    for (Cluster c = root; c && v != end; c = c->next) {
        uint32_t area = BlockArea(c), areaEnd = AreaEnd(c);
        while (v != end && *v < area) ++v;
        for (uint32_t next = 0; v != end && *v < areaEnd; ++v) {
            if (*v < next) continue;
            int64_t words;
            uint32_t blk = BlockStartOf(*v, words);
            Count(&HeapCounters::candidateBlocks);
            Count(&HeapCounters::candidateIndexWords, words);
            next = blk + LengthOf(blk);
            if (!IsFree(blk)) Mark(blk);
        }
    }
}

void Flush() {
    if (collection.candidateCount > 0) CheckCandidates();
    collection.candidateCount = 0;
}

void Candidate(uint32_t v) {
    NoteModuleCandidate(v);
    if (v <= collection.heapMin || v >= collection.heapMax) return;
    Count(&HeapCounters::candidates);
    collection.candidates[collection.candidateCount++] = v;
    if (collection.candidateCount == candidateCapacity) Flush();
}

// The words from sp up to base (exclusive).
void MarkStack(uint32_t base, uint32_t sp) {
    for (uint32_t a = sp & ~3u; a < base; a += 4) Candidate(*reinterpret_cast<const uint32_t*>(a));
}

void MarkRecord(const void* record) {
    uint32_t from = reinterpret_cast<uint32_t>(record);
    MarkStack(from + abi::mainTLSSize, from);
}

void MarkRegisters(const CONTEXT& ctx) {
    const DWORD registers[] = {ctx.Edi, ctx.Esi, ctx.Ebx, ctx.Edx, ctx.Ecx, ctx.Eax, ctx.Ebp};
    for (DWORD r : registers) Candidate(r);
}

// Every readable committed page of the stack that ends at base, from the
// start of its reservation: without a stack pointer, the part in use is not
// known. VirtualQuery describes the pages from a given one upwards.
void MarkWholeStack(uint32_t base) {
    MEMORY_BASIC_INFORMATION m;
    if (!VirtualQuery(reinterpret_cast<void*>(base - 4), &m, sizeof m) || m.State != MEM_COMMIT) {
        collection.rootsLost = true;
        return;
    }
    for (uint32_t a = reinterpret_cast<uint32_t>(m.AllocationBase); a < base;) {
        if (!VirtualQuery(reinterpret_cast<void*>(a), &m, sizeof m)) {
            collection.rootsLost = true;
            return;
        }
        uint32_t end = reinterpret_cast<uint32_t>(m.BaseAddress) + static_cast<uint32_t>(m.RegionSize);
        if (end > base) end = base;
        if (m.State == MEM_COMMIT && !(m.Protect & (PAGE_GUARD | PAGE_NOACCESS))) MarkStack(end, a);
        a = end;
    }
}

// A frozen thread: its stack from the stack pointer of its context, then its
// registers; a thread held where it parked, from the frame where it saved
// its callers' registers.
void MarkFrozen(const Parking& parking, const CONTEXT& frozen, uint32_t base) {
    if (parking.state == Parking::held) {
        MarkStack(base, parking.sp);
        return;
    }
    if (!frozen.ContextFlags) {
        MarkWholeStack(base);
        return;
    }
    MarkStack(base, frozen.Esp);
    Count(&HeapCounters::threadsScanned);
    MarkRegisters(frozen);
}

bool InLoadedModule(uint32_t code) {
    Module* m = ModuleOfCode(code);
    return m && (m->flags & abi::moduleFlag::dynamic);
}

// How far up the main thread's stack is live. Before Start, and after the
// main loop has returned, up to the top of the stack: every frame there is
// live. While the main loop runs, the frames above Start are live too, but
// those of the image's own code (the loader's, the start-up's, whose large
// frames hold stale words of earlier calls) keep nothing the collector
// must see: what the loader keeps across Start lives in traced globals.
// So the scan ends with the frame of Start's caller, or with the outermost
// frame of loaded code on the frame chain above it, if that is higher.
uint32_t MainScanTop() {
    uint32_t top = mainStackTop;
    if (!startFrame) return top;
    uint32_t frame = startFrame, end = 0;
    for (bool caller = true;; caller = false) {
        uint32_t code = reinterpret_cast<const uint32_t*>(frame)[1];
        uint32_t up = *reinterpret_cast<const uint32_t*>(frame);
        // A chain that does not ascend within the stack ends here; the
        // words above stay roots if not even Start's caller was found.
        if (up <= frame || up >= top - 8 || (up & 3)) return end ? end : top;
        if (caller || InLoadedModule(code)) end = up + 8;
        frame = up;
    }
}

// Up to MainScanTop, not to the base that Start sets for the main loop:
// the frames above it, the module bodies' that called Start, are live and
// return when the loop does.
void MarkMain() {
    uint32_t base = MainScanTop();
    if (collection.self == mainThreadId) {
        MarkStack(base, collection.ownFrames);
        collection.selfScanned = true;
    } else {
        MarkFrozen(mainParking, mainFrozen, base);
    }
}

uint32_t Word(const void* p) { return reinterpret_cast<uint32_t>(p); }
uint32_t OwnerOf(const TaskNode* t) { return static_cast<uint32_t>(t->owner); }

void MarkTask(TaskNode* t) {
    t->rooted = true;
    uint32_t base = static_cast<uint32_t>(t->stackTop);
    if (t->uid == collection.self) {
        MarkStack(base, collection.ownFrames);
        if (t->record) MarkRecord(t->record);
        collection.selfScanned = true;
    } else if (t->stackTop != 0 && WaitForSingleObject(reinterpret_cast<HANDLE>(t->id), 0) == stillRunning) {
        MarkFrozen(t->parking, t->frozen, base);
        if (t->record) MarkRecord(t->record);
    }
    MarkRoot(Word(t->param));
    MarkRoot(Word(t->restoreParam));
}

template <class F>
void ForEachTask(F f) {
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next) f(t);
}

// The tasks whose owners are marked (or who have none) and whose roots are
// not yet taken; returns how many.
int MarkReachedTasks() {
    int n = 0;
    ForEachTask([&n](TaskNode* t) {
        if (!t->rooted && (!t->owner || Marked(OwnerOf(t)))) {
            MarkTask(t);
            ++n;
        }
    });
    return n;
}

}  // namespace

void MarkLocals(bool all) {
    collection.candidateCount = 0;
    if (all) {
        // SweepTasks has marked every owner: the rest of the tasks, one check of their candidates.
        MarkReachedTasks();
        Flush();
        return;
    }
    collection.selfScanned = false;
    ForEachTask([](TaskNode* t) { t->rooted = false; });
    MarkMain();
    MarkRecord(&mainTLS);
    MarkReachedTasks();
    // A thread the kernel did not start that collects keeps what its own stack holds.
    if (!collection.selfScanned) MarkStack(OwnStackBase(), collection.ownFrames);
    MarkInterfaceRecords();
    Flush();
    // Each check may have marked more owners; their tasks are roots too.
    while (MarkReachedTasks() > 0) Flush();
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
