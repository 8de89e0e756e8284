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
        std::vector<std::optional<uint32_t>> files;  // the object's file indices in the module's table
        for (const std::string& f : table.files) {
            auto [it, fresh] = fileIndex.emplace(f, static_cast<uint32_t>(code.sourceFiles.size()));
            if (fresh) code.sourceFiles.push_back(f);
            files.push_back(it->second <= VT_POS_MAX_FILE ? std::optional<uint32_t>(it->second) : std::nullopt);
        }
        for (const LineRow& r : table.rows) {
            std::optional<uint32_t> base = placeOf(o, r.address.section);
            if (!base) continue;
            uint32_t at = *base + r.address.offset;
            if (r.endSequence) {
                ends[at] = 0;
                continue;
            }
            bool known = files[r.file] && r.line <= VT_POS_MAX_LINE;
            lines[at] = known ? abi::ref::position(*files[r.file], r.line) : 0;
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
    while (code.sourceFiles.size() > VT_POS_MAX_FILE + 1) code.sourceFiles.pop_back();
    lines.insert(ends.begin(), ends.end());  // keeps a row that begins where another sequence ends
    if (!lines.empty()) lines.emplace(code.codeEnd, 0);
    code.positions = std::move(lines);
}

}  // namespace vt::sdk
