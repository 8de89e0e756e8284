/*
 * Loads a whole ar archive into memory and uses its leading symbol index to hand out single
 * members as parsed COFF objects. read() turns the index into a map from symbol to member header
 * position, memberOf() looks a symbol up there, and member() takes that position with the same
 * symbol. Positions count from the start of the file, so they index the kept bytes directly. They
 * are not checked until member() uses them.
 */
#include "archive.h"

#include <fstream>
#include <iterator>

namespace vt::sdk {

namespace {

constexpr char magic[] = "!<arch>\n";
constexpr size_t magicSize = 8;
constexpr size_t headerSize = 60;

uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The decimal size field of a member header (10 bytes at offset 48).
size_t memberSize(const std::vector<uint8_t>& b, size_t header, const std::string& where) {
    size_t size = 0;
    bool digits = false;
    // Stops at the first padding space: "1234" and six spaces give 1234, while a blank field
    // leaves digits false and is refused.
    for (size_t i = header + 48; i < header + 58 && b[i] != ' '; ++i) {
        if (b[i] < '0' || b[i] > '9') throw CoffError(where + ": bad member size");
        size = size * 10 + (b[i] - '0');
        digits = true;
    }
    if (!digits) throw CoffError(where + ": bad member size");
    return size;
}

}  // namespace

Archive Archive::read(const std::string& path) {
    Archive a;
    a.path_ = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CoffError(path + ": cannot be opened");
    a.bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = a.bytes_;
    if (b.size() < magicSize + headerSize || std::string(b.begin(), b.begin() + magicSize) != magic)
        throw CoffError(path + ": not an archive");
    std::string name(b.begin() + magicSize, b.begin() + magicSize + 16);
    // The space matters: names such as "//" or "/12" also begin with a slash but are not the
    // index.
    if (name.rfind("/ ", 0) != 0) throw CoffError(path + ": archive without a symbol index");
    size_t size = memberSize(b, magicSize, path + ": symbol index");
    size_t index = magicSize + headerSize;
    if (size < 4 || size > b.size() - index) throw CoffError(path + ": truncated symbol index");
    uint32_t count = bigEndian(b, index);
    // Dividing avoids overflow from a huge count; size is at least 4 here, so the subtraction
    // cannot wrap. A size of 20 allows 4 offsets.
    if (count > (size - 4) / 4) throw CoffError(path + ": bad symbol index");
    size_t names = index + 4 + 4 * static_cast<size_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t end = names;
        while (end < index + size && b[end] != 0) ++end;
        if (end >= index + size) throw CoffError(path + ": truncated symbol index");
        // emplace keeps the first entry when a symbol is listed twice.
        a.symbols_.emplace(std::string(b.begin() + names, b.begin() + end), bigEndian(b, index + 4 + 4 * i));
        names = end + 1;
    }
    return a;
}

std::optional<size_t> Archive::memberOf(const std::string& symbol) const {
    auto it = symbols_.find(symbol);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

CoffObject Archive::member(size_t at, const std::string& symbol) const {
    std::string where = path_ + ": member of " + symbol + " at file offset " + std::to_string(at);
    // The order matters: at is known to be within the file before it is subtracted.
    if (at < magicSize || at > bytes_.size() || bytes_.size() - at < headerSize) throw CoffError(where + " lies outside the archive");
    if (bytes_[at + 58] != '`' || bytes_[at + 59] != '\n') throw CoffError(where + ": no member header there");
    size_t size = memberSize(bytes_, at, where);
    if (size > bytes_.size() - at - headerSize) throw CoffError(where + ": its " + std::to_string(size) + " bytes run past the end of the archive");
    std::vector<uint8_t> member(bytes_.begin() + at + headerSize, bytes_.begin() + at + headerSize + size);
    CoffObject o = parseCoff(path_ + "(" + symbol + ")", member);
    // Accepts a symbol defined in a section, an absolute one (-1), or a common one (section 0 with
    // its size as value); section 0 with value 0 is merely a reference.
    for (const CoffSymbol& s : o.symbols)
        if (s.name == symbol && s.isExternal() && (s.section > 0 || s.section == -1 || (s.section == 0 && s.value > 0))) return o;
    throw CoffError(o.path + ": the archive's symbol index names this member for " + symbol + ", which it does not define");
}

}  // namespace vt::sdk
