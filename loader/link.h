// Everything after the blocks of a code file are read: the six fixup lists,
// the module descriptor, the imports and the type descriptors, in this
// order. The image, the host tests and the fuzzer link through this one
// sequence (link_engine.h, type_checks.h).
#pragma once
#include "loader/link_engine.h"
#include "loader/type_checks.h"

namespace vt::loader {

template <class E>
void Link(E& in, const Header& h, const Blocks& b, Failure& f) {
    f.res = FixupBlocks(in, b);
    if (f.res == done) f.res = CheckDescriptor(b, h);
    if (f.res == done) BindImports(in, b, h.importCount, f);
    if (f.res == done) f.res = CheckTypes(in, b);
}

}  // namespace vt::loader
