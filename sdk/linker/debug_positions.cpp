// A row of the line table holds from its address to the next row of its
// sequence; the end of a sequence is code of no line (position 0) unless
// another sequence begins there. Of several rows at one address the last
// holds, as addr2line reads them.
#include "debug_positions.h"

#include <map>

#include "abi/refblock.h"
#include "debug_lines.h"
#include "debug_variables.h"

namespace vt::sdk {

namespace {

// The frame base is the call frame address, EBP + 8, once "push ebp; mov ebp, esp" has run.
bool beginsWithFrame(const std::vector<uint8_t>& code, uint32_t at) {
    static const uint8_t prologue[] = {0x55, 0x89, 0xE5};
    if (at > code.size() || code.size() - at < sizeof prologue) return false;
    for (size_t i = 0; i < sizeof prologue; ++i)
        if (code[at + i] != prologue[i]) return false;
    return true;
}

}  // namespace

void addDebugInformation(const std::deque<CoffObject>& objects, const CodePlaceOf& placeOf, const std::vector<uint8_t>& codeBytes,
                         LinkedCode& code) {
    std::map<std::string, uint32_t> fileIndex;
    std::map<uint32_t, int32_t> lines, ends;
    for (size_t o = 0; o < objects.size(); ++o) {
        LineTable table = readLineTable(objects[o]);
        // The module's table names only the files that rows of linked code use.
        auto fileOf = [&](uint32_t f) -> std::optional<uint32_t> {
            auto [it, fresh] = fileIndex.emplace(table.files[f], static_cast<uint32_t>(code.sourceFiles.size()));
            if (fresh && it->second <= VT_POS_MAX_FILE) code.sourceFiles.push_back(table.files[f]);
            return it->second <= VT_POS_MAX_FILE ? std::optional<uint32_t>(it->second) : std::nullopt;
        };
        for (const LineRow& r : table.rows) {
            std::optional<uint32_t> base = placeOf(o, r.address.section);
            if (!base) continue;
            uint32_t at = *base + r.address.offset;
            if (r.endSequence) {
                ends[at] = 0;
                continue;
            }
            std::optional<uint32_t> file = r.line != 0 && r.line <= VT_POS_MAX_LINE ? fileOf(r.file) : std::nullopt;
            lines[at] = file ? abi::ref::position(*file, r.line) : 0;
        }
        for (FrameProcedure& p : readFrameVariables(objects[o])) {
            std::optional<uint32_t> base = placeOf(o, p.start.section);
            if (!base) continue;
            uint32_t at = *base + p.start.offset;
            if (p.baseIsCallFrame && !beginsWithFrame(codeBytes, at)) continue;
            std::vector<RefVariable>& vars = code.variables[at];
            for (FrameVariable& v : p.variables) vars.push_back({abi::ref::valueVariable, v.form, v.offset, std::move(v.name)});
        }
    }
    lines.insert(ends.begin(), ends.end());  // keeps a row that begins where another sequence ends
    // No entry can stand at offset 0 (a code step is at least 1 byte): the
    // body's first line holds from offset 1, so only the first byte has none.
    if (auto first = lines.find(0); first != lines.end()) {
        lines.emplace(1, first->second);
        lines.erase(first);
    }
    if (!lines.empty()) lines.emplace(code.codeEnd, 0);
    code.positions = std::move(lines);
}

}  // namespace vt::sdk
