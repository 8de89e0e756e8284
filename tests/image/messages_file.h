// A file of its own for the message boxes of a test, named by
// VELTRANE_MESSAGES for as long as the object lives. The file the platform
// made for the unique name stays until then: the tests of several processes
// share one temporary folder, and a name given up at once may be given to
// another process, whose boxes would then land in this test's file.
#pragma once
#include <windows.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "environment_variable.h"

namespace vt::kernel::testing {

class MessagesFile {
public:
    MessagesFile() {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "vtm", 0, path_);
        variable_.emplace("VELTRANE_MESSAGES", path_);
    }
    ~MessagesFile() {
        variable_.reset();
        DeleteFileA(path_);
    }
    MessagesFile(const MessagesFile&) = delete;
    MessagesFile& operator=(const MessagesFile&) = delete;

    const char* Path() const { return path_; }
    // Everything recorded so far.
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    char path_[MAX_PATH];
    std::optional<EnvironmentVariable> variable_;
};

}  // namespace vt::kernel::testing
