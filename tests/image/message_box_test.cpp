// Unattended mode of the system's one message box.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "environment_variable.h"
#include "kernel/messages/message_box.h"

using namespace vt::kernel;
using vt::kernel::testing::EnvironmentVariable;

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The answers are taken in order for the whole process, so the cases run
// as one sequence, in a process of their own (tests/CMakeLists.txt).
TEST(UnattendedMode, RecordsAndAnswers) {
    char dir[MAX_PATH], path[MAX_PATH];
    GetTempPathA(sizeof(dir), dir);
    GetTempFileNameA(dir, "vtm", 0, path);
    DeleteFileA(path);
    EnvironmentVariable messages("VELTRANE_MESSAGES", path);
    EnvironmentVariable answers("VELTRANE_ANSWERS", "Retry, ok ,bogus,Retry");

    struct Case {
        UINT type;
        int answer;
        const char* answerName;
        const char* buttons;
    } cases[] = {
        {MB_RETRYCANCEL, IDRETRY, "Retry", "Retry, Cancel"},     // listed and offered
        {MB_OK | MB_ICONERROR, IDOK, "OK", "OK"},               // case and blanks do not matter
        {MB_OKCANCEL, IDCANCEL, "Cancel", "OK, Cancel"},         // not a button: Cancel where offered
        {MB_OK, IDOK, "OK", "OK"},                               // not a button: else the first
        {MB_OKCANCEL, IDCANCEL, "Cancel", "OK, Cancel"},         // list used up
        {MB_YESNO, IDYES, "Yes", "Yes, No"},                     // used up, no Cancel: the first
    };
    std::string expected;
    int n = 0;
    for (const Case& c : cases) {
        std::string caption = "Box " + std::to_string(++n);
        EXPECT_EQ(ShowMessageBox(nullptr, "first line\r\nsecond line\nthird", caption.c_str(), c.type), c.answer) << caption;
        expected += "=== message box\ncaption: " + caption + "\nbuttons: " + c.buttons + "\nanswer: " + c.answerName +
                    "\n| first line\n| second line\n| third\n";
    }
    EXPECT_EQ(ReadFile(path), expected);

    DeleteFileA(path);
}
