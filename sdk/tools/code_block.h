// A block of bytes under construction, with labels and the 32-bit words that
// must hold the address of a symbol once the block is placed.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "words.h"

namespace vt::sdk {

class CodeBlock {
public:
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::multimap<size_t, std::string>& labels() const { return labels_; }
    const std::map<size_t, std::string>& relocations() const { return relocs_; }

    void label(const std::string& name) { labels_.emplace(bytes_.size(), name); }
    void align4() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    size_t word(int32_t v) {
        size_t at = bytes_.size();
        appendWord(bytes_, static_cast<uint32_t>(v));
        return at;
    }
    size_t address(const std::string& symbol) {
        size_t at = word(0);
        relocs_[at] = symbol;
        return at;
    }
    void append(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void string(const std::string& s) {
        append(s.data(), s.size());
        bytes_.push_back(0);
    }
    void setWord(size_t at, int32_t v) {
        writeWord(bytes_, at, static_cast<uint32_t>(v));
    }
    void setAddress(size_t at, const std::string& symbol) {
        setWord(at, 0);
        relocs_[at] = symbol;
    }

    // GNU assembler source; labels are made global.
    std::string assembly() const;

private:
    std::vector<uint8_t> bytes_;
    std::multimap<size_t, std::string> labels_;
    std::map<size_t, std::string> relocs_;
};

}  // namespace vt::sdk
