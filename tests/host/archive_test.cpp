/*
 * Builds a small archive whose first member header has an unusable size field, and checks that the
 * reader refuses it with its own error type, naming file and place.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "archive.h"

using namespace vt::sdk;

namespace {

// An archive whose symbol index header carries the given size field.
std::string ArchiveWithIndexSize(const std::string& sizeField) {
    std::string header = "/               ";  // the symbol index's name
    header += std::string(32, ' ');             // date, owner, group, mode
    // Padding to ten characters keeps the header at 60 bytes: 16 + 32 + 10 + 2.
    header += (sizeField + std::string(10, ' ')).substr(0, 10);
    header += "`\n";
    std::string path = testing::TempDir() + "damaged.a";
    std::ofstream(path, std::ios::binary) << "!<arch>\n" << header << std::string(16, '\0');
    return path;
}

}  // namespace

TEST(Archive, ADamagedSizeFieldIsNamedNotThrownAsAConversion) {
    // A lenient parser could take "12x4" as 12 or wrap "-5" to a huge unsigned number.
    for (const char* field : {"12x4", "", "-5"}) {
        std::string path = ArchiveWithIndexSize(field);
        try {
            Archive::read(path);
            ADD_FAILURE() << "size field \"" << field << "\" was accepted";
        } catch (const CoffError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": symbol index: bad member size") << field;
        }
        std::remove(path.c_str());
    }
}
