#include "kernel/messages/message_box.h"

#include "Kernel_decl.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

// This runs inside trap handling and while other threads may be frozen, so
// it takes no lock and uses no C runtime: a record is built on the stack
// and written with one call.

namespace {

struct Button {
    const char* name;
    int id;
};

constexpr Button okButton{"OK", IDOK}, cancelButton{"Cancel", IDCANCEL}, abortButton{"Abort", IDABORT},
    retryButton{"Retry", IDRETRY}, ignoreButton{"Ignore", IDIGNORE}, yesButton{"Yes", IDYES}, noButton{"No", IDNO};

struct ButtonSet {
    Button buttons[3];
    int count;
};

// Indexed by the low four bits of the box type (MB_OK ... MB_RETRYCANCEL).
constexpr ButtonSet buttonSets[] = {
    {{okButton}, 1},
    {{okButton, cancelButton}, 2},
    {{abortButton, retryButton, ignoreButton}, 3},
    {{yesButton, noButton, cancelButton}, 3},
    {{yesButton, noButton}, 2},
    {{retryButton, cancelButton}, 2},
};

volatile LONG answersTaken;

// A record under construction; text beyond its capacity is dropped.
class Record {
public:
    void add(const char* s) {
        while (*s && used_ < sizeof(buf_)) buf_[used_++] = *s++;
    }
    void add(char c) {
        if (used_ < sizeof(buf_)) buf_[used_++] = c;
    }
    const char* data() const { return buf_; }
    DWORD size() const { return used_; }

private:
    char buf_[8192];
    DWORD used_ = 0;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether s[0..n) names the button, ignoring case and surrounding blanks.
bool names(const char* s, int n, const char* button) {
    while (n > 0 && *s == ' ') ++s, --n;
    while (n > 0 && s[n - 1] == ' ') --n;
    int i = 0;
    for (; i < n && button[i]; ++i)
        if (lower(s[i]) != lower(button[i])) return false;
    return i == n && button[i] == 0;
}

// Item k of the answer list, if it is a button of the set; else null.
const Button* listedAnswer(const ButtonSet& set, LONG k) {
    char list[1024];
    DWORD n = GetEnvironmentVariableA("VELTRANE_ANSWERS", list, sizeof(list));
    if (n == 0 || n >= sizeof(list)) return nullptr;
    const char* item = list;
    for (LONG i = 0; i < k; ++i) {
        while (*item && *item != ',') ++item;
        if (!*item) return nullptr;
        ++item;
    }
    int len = 0;
    while (item[len] && item[len] != ',') ++len;
    for (int b = 0; b < set.count; ++b)
        if (names(item, len, set.buttons[b].name)) return &set.buttons[b];
    return nullptr;
}

const Button& defaultAnswer(const ButtonSet& set) {
    for (int b = 0; b < set.count; ++b)
        if (set.buttons[b].id == IDCANCEL) return set.buttons[b];
    return set.buttons[0];
}

void writeRecord(const char* path, const Record& r) {
    bool toStderr = path[0] == '-' && path[1] == 0;
    HANDLE h = toStderr ? GetStdHandle(STD_ERROR_HANDLE)
                        : CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    DWORD written;
    WriteFile(h, r.data(), r.size(), &written, nullptr);
    if (!toStderr) CloseHandle(h);
}

}  // namespace

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("VELTRANE_MESSAGES", path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return MessageBoxA(owner, text, caption, type);

    UINT kind = type & MB_TYPEMASK;
    const ButtonSet& set = kind < sizeof(buttonSets) / sizeof(buttonSets[0]) ? buttonSets[kind] : buttonSets[MB_OK];
    const Button* answer = listedAnswer(set, InterlockedIncrement(&answersTaken) - 1);
    if (!answer) answer = &defaultAnswer(set);

    Record r;
    r.add("=== message box\ncaption: ");
    r.add(caption ? caption : "");
    r.add("\nbuttons: ");
    for (int b = 0; b < set.count; ++b) {
        if (b) r.add(", ");
        r.add(set.buttons[b].name);
    }
    r.add("\nanswer: ");
    r.add(answer->name);
    r.add("\n| ");
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') continue;
        if (*p == '\r' || *p == '\n') r.add("\n| ");
        else r.add(*p);
    }
    r.add("\n");
    writeRecord(path, r);
    return answer->id;
}

// A module's box. Its strings come from outside: one without a 0 within the
// array it came in is refused rather than read beyond.
extern "C" int32_t __stdcall Kernel_MessageBox(int32_t owner, const char* text, int32_t textLen, const char* caption,
                                               int32_t captionLen, int32_t type) {
    auto terminated = [](const char* s, int32_t len) {
        for (int32_t i = 0; i < len; ++i)
            if (s[i] == 0) return true;
        return false;
    };
    if (!terminated(text, textLen) || !terminated(caption, captionLen)) Trap<trap::badArgument>();
    return ShowMessageBox(reinterpret_cast<HWND>(owner), text, caption, static_cast<UINT>(type));
}

}  // namespace vt::kernel
