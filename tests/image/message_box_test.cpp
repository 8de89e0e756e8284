// Unattended mode of the system's one message box.
#include <gtest/gtest.h>

#include <string>

#include "environment_variable.h"
#include "kernel/messages/message_box.h"
#include "messages_file.h"

using namespace vt::kernel;
using vt::kernel::testing::EnvironmentVariable;
using vt::kernel::testing::MessagesFile;

namespace {

}  // namespace

// The answers are taken in order for the whole process, so the cases run
// as one sequence, in a process of their own (tests/CMakeLists.txt).
TEST(UnattendedMode, RecordsAndAnswers) {
    MessagesFile messages;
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
    EXPECT_EQ(messages.Text(), expected);
}
