/*
 * Appends reference block entries to a caller's byte vector: a name cut to fit, a variable, and
 * position entries coded as differences. SourcePositionWriter keeps its place in the map and its
 * running totals between calls, so upTo expects its ends in ascending order.
 */
#include "ref_block_writer.h"

#include "../abi/compressed.h"
#include "../abi/module.h"
#include "../abi/refblock.h"

namespace vt::sdk {

void putRefName(std::vector<uint8_t>& out, const std::string& name) {
    size_t n = std::min(name.size(), static_cast<size_t>(abi::nameLen - 1));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(0);
}

void putRefVariable(std::vector<uint8_t>& out, const RefVariable& v) {
    out.push_back(v.mode);
    out.push_back(v.form);
    abi::writeCompressed(out, v.offset);
    putRefName(out, v.name);
}

void SourcePositionWriter::upTo(uint32_t end, bool last) {
    for (; it_ != end_ && (it_->first < end || (last && it_->first == end)); ++it_) {
        auto [at, position] = *it_;
        if (at == 0 || static_cast<uint32_t>(position) == position_) continue;
        // One byte holds the step, so a longer gap is bridged by entries that leave the position
        // unchanged: from offset 0 to 600 go steps 251, 251 and 98.
        for (; at - offset_ > abi::ref::maxPositionStep; offset_ += abi::ref::maxPositionStep) {
            out_.push_back(abi::ref::maxPositionStep);
            abi::writeCompressed(out_, 0);
        }
        out_.push_back(static_cast<uint8_t>(at - offset_));
        // The totals wrap as the kernel's do.
        abi::writeCompressed(out_, static_cast<int32_t>(static_cast<uint32_t>(position) - position_));
        offset_ = at;
        position_ = static_cast<uint32_t>(position);
    }
}

}  // namespace vt::sdk
