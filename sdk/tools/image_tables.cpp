/*
 * Writes the tables of the linked modules as one assembly text. writeImageTables first checks the
 * import order and counts importers, then has buildModuleTables fill eight blocks per module and
 * prints each through CodeBlock::assembly. The descriptors form a list from the last module back
 * to the first, and the image head symbol is set to the last one.
 */
#include "image_tables.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "../abi/compressed.h"
#include "../abi/directory.h"
#include "../abi/module.h"
#include "../abi/refblock.h"
#include "../abi/type.h"
#include "code_block.h"
#include "fingerprint.h"

namespace vt::sdk {

std::string CodeBlock::assembly() const {
    std::ostringstream out;
    size_t i = 0;
    auto labelsAt = [&](size_t at) {
        auto [b, e] = labels_.equal_range(at);
        for (auto it = b; it != e; ++it) out << "\t.globl " << it->second << "\n" << it->second << ":\n";
    };
    while (i < bytes_.size()) {
        // Labels come before the relocation test, since a labelled place may itself hold an
        // address.
        labelsAt(i);
        if (auto r = relocs_.find(i); r != relocs_.end()) {
            // The symbol takes the place of the four bytes stored here, which are not printed.
            out << "\t.long " << r->second << "\n";
            i += 4;
            continue;
        }
        // Bytes up to the next label or relocation, 16 to a line.
        size_t stop = bytes_.size();
        if (auto r = relocs_.upper_bound(i); r != relocs_.end()) stop = std::min(stop, r->first);
        // upper_bound skips the label at i, which is already written, so the run has at least one
        // byte and the loop advances.
        if (auto l = labels_.upper_bound(i); l != labels_.end()) stop = std::min(stop, l->first);
        for (size_t n = 0; i < stop; ++i, ++n) {
            out << (n % 16 == 0 ? (n ? "\n\t.byte " : "\t.byte ") : ",") << static_cast<unsigned>(bytes_[i]);
        }
        out << "\n";
    }
    // The loop ends before this offset, so a label behind the last byte, or in an empty block, is
    // written here.
    labelsAt(bytes_.size());
    return out.str();
}



std::string writeImageTables(const Universe& u, const std::vector<LinkedModule>& modules) {
    std::map<std::string, int> importers;
    std::set<std::string> inImage;
    // A separate pass, because a module's importers come after it and its descriptor needs their
    // final count. A module's name is entered after its imports are checked, so importing itself
    // is refused too.
    for (const LinkedModule& lm : modules) {
        for (const std::string& i : lm.decl->imports) {
            if (!inImage.count(i)) throw DeclError(lm.decl->path + ": imports " + i + ", which is not linked before it");
            ++importers[i];
        }
        inImage.insert(lm.decl->name);
    }
    std::ostringstream out;
    out << "# Generated from the linked modules' declaration lists.\n";
    std::string previous;
    for (const LinkedModule& lm : modules) {
        // For modules A, B in this order, A has no next, B's next is A, and the head is B.
        TableOptions options{previous, importers[lm.decl->name], {}};
        for (const std::string& i : lm.decl->imports) options.importSymbols.push_back(asmName(descriptorSymbol(i)));
        ModuleTableBlocks b = buildModuleTables(u, lm, options);
        out << "\t.data\n\t.balign 4\n";
        for (const CodeBlock* block : {&b.descriptor, &b.types, &b.fields, &b.names, &b.exports, &b.pointers, &b.imports, &b.refs})
            out << block->assembly();
        previous = lm.decl->name;
    }
    out << "\t.globl _" << imageHeadSymbol << "\n\t.set _" << imageHeadSymbol << ", " << asmName(descriptorSymbol(previous)) << "\n";
    return out.str();
}

}  // namespace vt::sdk
