// The one way the system shows a message box. Trap reports, fatal errors,
// the thread-creation failure and the file system's questions all come here.
//
// Unattended mode: when the environment variable VELTRANE_MESSAGES names a
// file ("-" is standard error), no box appears. The box is appended to that
// file as one record
//
//     === message box
//     caption: <caption>
//     buttons: <the buttons offered, such as "OK, Cancel">
//     answer: <the button taken>
//     | <first line of the text>
//     | <every further line>
//
// and the answer is the next unused item of the comma-separated list in
// VELTRANE_ANSWERS (OK, Cancel, Retry, ...; case does not matter). When the
// list is used up, or its item is not a button of this box, the answer is
// Cancel where the box offers it, else its first button. The answers are
// taken in order across all threads.
#pragma once
#include <windows.h>

namespace vt::kernel {

// As MessageBoxA: text and caption are 8-bit strings, type the MB_ flags;
// returns the IDOK, IDCANCEL... of the button chosen.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace vt::kernel
