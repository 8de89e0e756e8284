// The entries of a reference block that carry line information, written
// as the kernel's readers read them: names cut to the 255 bytes that
// RefName takes, position entries whose code steps are 1 to 251 bytes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module_tables.h"

namespace vt::sdk {

// A name of at most 255 bytes and its 0.
void putRefName(std::vector<uint8_t>& out, const std::string& name);
void putRefVariable(std::vector<uint8_t>& out, const RefVariable& v);

// Writes the position entries of each procedure before its procedure entry,
// in code order. Offset 0 can carry no entry (a step is at least 1): a
// position there is left out, and the one before every entry, 0, holds.
class SourcePositionWriter {
public:
    SourcePositionWriter(std::vector<uint8_t>& out, const std::map<uint32_t, int32_t>& positions)
        : out_(out), it_(positions.begin()), end_(positions.end()) {}

    // The entries below end; for the last procedure also the one at end,
    // the end of the code, after which SourcePos gives -1.
    void upTo(uint32_t end, bool last);

private:
    std::vector<uint8_t>& out_;
    std::map<uint32_t, int32_t>::const_iterator it_, end_;
    uint32_t offset_ = 0;
    uint32_t position_ = 0;
};

}  // namespace vt::sdk
