// The kernel's own record types of the heap, laid out as declared in Kernel.decl.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Kernel_decl.h"
#include "abi/type.h"

namespace vt::kernel {

struct ReducerRec {
    ReducerRec* next;
};
using Reducer = ReducerRec*;

// A finalizer entry. blk is not traced, so the entry does not keep its object alive.
struct FListRec {
    FListRec* next;
    uint32_t blk;
    bool iptr;
    bool aiptr;
};
using FList = FListRec*;

// A record that implements a COM interface.
struct InterfaceRec {
    uint32_t vtab;
    int32_t ref;
    uint32_t unk;
};
using Interface = InterfaceRec*;

// Whether records of type t are interface records: Interface or an extension of it.
inline bool IsInterfaceType(const abi::RecordType* t) {
    return t->base[0].value == reinterpret_cast<uint32_t>(&Kernel_Interface_rec_desc);
}

namespace d = decl::Kernel;
static_assert(sizeof(ReducerRec) == d::Reducer_rec_size && offsetof(ReducerRec, next) == d::Reducer_rec_next);
static_assert(sizeof(FListRec) == d::FList_rec_size && offsetof(FListRec, next) == d::FList_rec_next &&
              offsetof(FListRec, blk) == d::FList_rec_blk && offsetof(FListRec, iptr) == d::FList_rec_iptr &&
              offsetof(FListRec, aiptr) == d::FList_rec_aiptr);
static_assert(sizeof(InterfaceRec) == d::Interface_rec_size && offsetof(InterfaceRec, vtab) == d::Interface_rec_vtab &&
              offsetof(InterfaceRec, ref) == d::Interface_rec_ref && offsetof(InterfaceRec, unk) == d::Interface_rec_unk);

void RecFinalizer(uint32_t obj);
void ArrFinalizer(uint32_t obj);
void ReleaseIPtrs(abi::Module* mod);

}  // namespace vt::kernel
