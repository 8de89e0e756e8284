/*
 * Decodes a reference block into procedures and prints them as text. readEntries makes one pass
 * over the bytes, turning position differences into running totals and attaching variables to the
 * procedure entry before them; dumpSourceLines then checks the range, gathers the source file
 * names from the first procedure and prints each procedure's positions and variables. Bytes that
 * end early leave a shorter list, not an error.
 */
#include "source_lines_dump.h"

#include <map>
#include <optional>
#include <string>

#include "../abi/compressed.h"
#include "../abi/refblock.h"

namespace vt::sdk {

namespace {

struct Variable {
    uint8_t mode, form;
    int32_t offset;
    std::string name;
};

struct Procedure {
    std::string name;
    int32_t end = 0;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // code offset, position
    std::vector<Variable> variables;
};

const char* typeName(uint8_t form) {
    switch (form) {
        case abi::basicBool: return "bool";
        case abi::basicChar8: return "char8";
        case abi::basicChar16: return "char16";
        case abi::basicInt8: return "int8";
        case abi::basicInt16: return "int16";
        case abi::basicInt32: return "int32";
        case abi::basicReal32: return "real32";
        case abi::basicReal64: return "real64";
        case abi::basicSet: return "set";
        case abi::basicInt64: return "int64";
        case abi::basicAnyRecord: return "record by reference";
        case abi::basicAnyPointer: return "untyped pointer";
        case abi::basicPointer: return "pointer";
        case abi::basicProcedure: return "procedure";
        case abi::basicStructured: return "structured";
    }
    return "form ?";
}

// The entries, or what could be read of them before the block stopped making sense.
std::vector<Procedure> readEntries(const std::vector<uint8_t>& meta, size_t p, size_t end) {
    std::vector<Procedure> out;
    Procedure pending;  // the positions before the next procedure entry
    // Both totals run on over procedure entries and are not reset: steps 10 and 5 give offsets 10
    // and 15 even when a procedure entry lies between them.
    uint32_t offset = 0, position = 0;
    auto byte = [&]() -> std::optional<uint8_t> {
        if (p >= end) return std::nullopt;
        return meta[p++];
    };
    // A number cut off by the end of the block is completed with zero bytes instead of reading on.
    auto num = [&] { return abi::readCompressed([&] { return byte().value_or(0); }); };
    auto name = [&] {
        std::string s;
        for (std::optional<uint8_t> b; (b = byte()) && *b;) s += static_cast<char>(*b);
        return s;
    };
    for (std::optional<uint8_t> b; (b = byte()) && *b != abi::ref::end;) {
        if (*b <= abi::ref::maxPositionStep) {
            offset += *b;
            position += static_cast<uint32_t>(num());  // the totals wrap as the kernel's do
            pending.positions.push_back({offset, position});
        } else if (*b == abi::ref::procedure) {
            // Positions come before their procedure entry and variables after it, so the entry
            // closes pending and later variables go to out.back().
            pending.end = num();
            pending.name = name();
            out.push_back(std::move(pending));
            pending = Procedure{};
        } else {
            std::optional<uint8_t> form = byte();
            if (!form || out.empty()) break;
            // This form has four more bytes before its offset. The skip may carry p beyond end,
            // which is why byte() tests with >=.
            if (*form == abi::basicStructured) p += 4;
            int32_t at = num();
            out.back().variables.push_back({*b, *form, at, name()});
        }
    }
    return out;
}

}  // namespace

void dumpSourceLines(const std::vector<uint8_t>& meta, int32_t at, int32_t size, std::ostream& out) {
    if (at < 0 || size <= 0 || static_cast<size_t>(at) + static_cast<size_t>(size) > meta.size()) return;
    std::vector<Procedure> procedures = readEntries(meta, static_cast<size_t>(at), static_cast<size_t>(at) + static_cast<size_t>(size));
    // Source file entries are stored as variables of the first procedure, with the file number in
    // the offset field; a number listed twice keeps the last name.
    std::map<int32_t, std::string> files;
    if (!procedures.empty())
        for (const Variable& v : procedures.front().variables)
            if (v.mode == abi::ref::sourceFile) files[v.offset] = v.name;
    bool any = false;
    for (const Procedure& p : procedures) any = any || !p.positions.empty() || !p.variables.empty();
    if (!any) return;
    out << "source lines and variables\n";
    for (const Procedure& p : procedures) {
        out << "  " << p.name << " (ends at " << p.end << ")\n";
        for (size_t i = 0; i < p.positions.size(); ++i) {
            auto [from, position] = p.positions[i];
            int32_t pos = static_cast<int32_t>(position);
            out << "    code " << from << ": ";
            if (pos <= 0 || VT_POS_LINE(pos) == 0) out << "no line\n";
            else if (auto f = files.find(VT_POS_FILE(pos)); f != files.end()) out << f->second << ":" << VT_POS_LINE(pos) << "\n";
            else out << "file " << VT_POS_FILE(pos) << " (not listed):" << VT_POS_LINE(pos) << "\n";
        }
        for (const Variable& v : p.variables) {
            if (v.mode == abi::ref::sourceFile && &p == &procedures.front()) {
                out << "    source file " << v.offset << ": " << v.name << "\n";
                continue;
            }
            // Offsets count from varOrigin in the first procedure and from fp in the others. A
            // negative number brings its own sign, so only the rest get a plus: 8 prints as +8, -4
            // as -4.
            out << "    " << (v.mode == abi::ref::referenceVariable ? "var parameter " : "variable ") << v.name << ": " << typeName(v.form)
                << (&p == &procedures.front() ? " at varOrigin" : " at fp") << (v.offset >= 0 ? "+" : "") << v.offset << "\n";
        }
    }
}

}  // namespace vt::sdk
