// Details: objects attached to a record through its fields of detail types,
// made when the record is allocated. The detail fields of a type are found
// once, from its field directory, and kept in a detail directory cached in
// base[15] of its descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Kernel_decl.h"
#include "abi/type.h"

namespace vt::kernel {

constexpr int maxOwnDetails = abi::maxOwnDetailFields;

struct DetailDesc {
    uint32_t typ;  // the field's pointer type
    uint32_t id;   // the id word of the field's entry
    int32_t offset;
};

// Allocated from the process heap with num entries of desc, never freed.
struct DetailDirectory {
    DetailDirectory* base;
    int32_t num;
    DetailDesc desc[maxOwnDetails];
};

namespace dd = decl::Kernel;
static_assert(sizeof(DetailDesc) == dd::DetailDesc_size && offsetof(DetailDesc, typ) == dd::DetailDesc_typ &&
              offsetof(DetailDesc, id) == dd::DetailDesc_id && offsetof(DetailDesc, offset) == dd::DetailDesc_offset);
static_assert(sizeof(DetailDirectory) == dd::DetailDirectory_rec_size && offsetof(DetailDirectory, base) == dd::DetailDirectory_rec_base &&
              offsetof(DetailDirectory, num) == dd::DetailDirectory_rec_num && offsetof(DetailDirectory, desc) == dd::DetailDirectory_rec_desc);

enum class DetailBuild { done, tooMany, noMemory };

// Builds the directory of record type t (below level 15) and those of its
// bases not built yet, and stores it, or detailCache::none, into
// t->base[15]. dir is the directory or null. A type that declares more
// than maxOwnDetails detail fields gets none and keeps its cache unbuilt.
DetailBuild CreateDetailDesc(abi::RecordType* t, DetailDirectory*& dir);
// Creates the details of dir and its bases, those of the bases first, in
// the record at obj, each told obj by its Init; false when one could not be
// allocated.
bool CreateDetails(uint32_t obj, const DetailDirectory* dir);

}  // namespace vt::kernel
