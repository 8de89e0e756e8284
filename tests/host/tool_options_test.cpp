#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_options.h"

namespace {

ino_t Inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A generated file whose contents stay is not written again: the build sees
// it unchanged and makes nothing from it anew. One that changes is replaced
// whole, never rewritten in place under a reader.
TEST(ChangedOutput, KeepsSameContentsAndReplacesChanged) {
    std::string path = (std::filesystem::temp_directory_path() / ("vt_changed_" + std::to_string(getpid()))).string();
    std::string first = "constexpr int a = 1;\n", second = "constexpr int a = 2;\n";
    ASSERT_TRUE(vt::sdk::writeChangedOutput(path, first.data(), first.size()));
    ino_t written = Inode(path);

    ASSERT_TRUE(vt::sdk::writeChangedOutput(path, first.data(), first.size()));
    EXPECT_EQ(Inode(path), written);
    EXPECT_EQ(Contents(path), first);

    ASSERT_TRUE(vt::sdk::writeChangedOutput(path, second.data(), second.size()));
    EXPECT_NE(Inode(path), written);
    EXPECT_EQ(Contents(path), second);

    std::string prefix = second.substr(0, 10);
    ASSERT_TRUE(vt::sdk::writeChangedOutput(path, prefix.data(), prefix.size()));
    EXPECT_EQ(Contents(path), prefix);
    std::remove(path.c_str());
}

TEST(ChangedOutput, UnwritableFolderFails) {
    std::string text = "x";
    EXPECT_FALSE(vt::sdk::writeChangedOutput("/nonexistent-folder/out.h", text.data(), text.size()));
}

}  // namespace
