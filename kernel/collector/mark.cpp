// Marking by pointer reversal: the way back to where a scan began is kept
// in the scanned blocks themselves, so marking takes no memory (the copy of
// the marks for the sweep lies in the index of block starts, made with each
// cluster) and works when the heap is exhausted.
//
// While a block is being scanned its tag holds the cursor into its
// descriptor's pointer offsets (descriptor + 4k) plus its two flag bits,
// and the field at offset k holds the block of its parent in the scan; an
// array's header word actual holds the element being scanned. Every tag and
// field is restored before Mark returns.
//
// Only references into the heap's bounds are followed: a traced pointer to
// a record outside the heap (a static record installed as a hook) is
// neither marked nor scanned, since no sweep would ever clear its mark.
#include "kernel/collector/collector.h"

#include "abi/type.h"
#include "kernel/kernel.h"

namespace vt::kernel {

Collection collection;

namespace {

constexpr uint32_t offsetsAt = offsetof(abi::RecordType, pointerOffsets);

inline int32_t OffsetAt(uint32_t cursor) { return *reinterpret_cast<const int32_t*>(cursor + offsetsAt); }
inline uint32_t& WordAt(uint32_t a) { return *reinterpret_cast<uint32_t*>(a); }
inline abi::ArrayHeader& HeaderOf(uint32_t blk) { return *reinterpret_cast<abi::ArrayHeader*>(blk + 4); }
inline bool InHeap(uint32_t blk) { return blk > collection.heapMin && blk < collection.heapMax; }

}  // namespace

void Mark(uint32_t blk) {
    if (Marked(blk)) return;
    uint32_t father = 0, cursor, flag, actual;
    constexpr uint32_t array = abi::tagBit::array;
enter:
    NoteMark(blk);
    flag = (TagOf(blk) & abi::tagBit::flags) | abi::tagBit::mark;
    cursor = TagOf(blk) & ~abi::tagBit::flags;
    TagOf(blk) = cursor + flag;
    if (flag & array) {
        abi::ArrayHeader& h = HeaderOf(blk);
        if (h.first > h.last) goto finish;
        actual = h.first;
        h.actual = actual;
    } else {
        actual = blk + 4;
    }
scan:
    for (;;) {
        int32_t offset = OffsetAt(cursor);
        if (offset >= 0) {
            uint32_t son = WordAt(actual + static_cast<uint32_t>(offset));
            uint32_t sonBlk = son - 4;
            if (son && InHeap(sonBlk) && !Marked(sonBlk)) {
                TagOf(blk) = cursor + flag;
                WordAt(actual + static_cast<uint32_t>(offset)) = father;
                father = blk;
                blk = sonBlk;
                goto enter;
            }
            cursor += 4;
        } else {
            cursor += static_cast<uint32_t>(offset) + 4;
            if ((flag & array) && offset < -4 && actual < HeaderOf(blk).last) {
                actual += static_cast<uint32_t>(*reinterpret_cast<const int32_t*>(cursor));
                HeaderOf(blk).actual = actual;
                continue;
            }
            break;
        }
    }
finish:
    TagOf(blk) = cursor + flag;
    if (!father) return;
    {
        uint32_t son = blk;
        blk = father;
        flag = TagOf(blk) & abi::tagBit::flags;
        cursor = TagOf(blk) - flag;
        actual = (flag & array) ? HeaderOf(blk).actual : blk + 4;
        uint32_t& field = WordAt(actual + static_cast<uint32_t>(OffsetAt(cursor)));
        father = field;
        field = son + 4;
        cursor += 4;
    }
    goto scan;
}

void MarkRoot(uint32_t obj) {
    if (!obj) return;
    uint32_t blk = obj - 4;
    for (Cluster c = root; c; c = c->next) {
        uint32_t from = reinterpret_cast<uint32_t>(c) + clusterHead;
        if (blk >= from && blk < reinterpret_cast<uint32_t>(c) + static_cast<uint32_t>(c->size)) {
            Mark(blk);
            return;
        }
    }
}

// Modules that were unloaded (importers < 0) have given up their globals.
void MarkGlobals() {
    for (Module* m = Kernel_modList; m; m = m->next.get()) {
        if (m->importers < 0) continue;
        const int32_t* offsets = m->pointerTable.get();
        for (int32_t i = 0; i < m->pointerCount; ++i) MarkRoot(WordAt(m->varOrigin + static_cast<uint32_t>(offsets[i])));
    }
}

}  // namespace vt::kernel
