// An environment variable of the process set for as long as the object
// lives, then given back the value it had: the test run itself sets
// VELTRANE_MESSAGES, so that a box outside the tests' own records never
// waits on a display.
#pragma once
#include <windows.h>

#include <string>

namespace vt::kernel::testing {

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
        had_ = n != 0;
        if (had_) {
            saved_.resize(n);
            saved_.resize(GetEnvironmentVariableA(name, &saved_[0], n));
        }
        SetEnvironmentVariableA(name, value);
    }
    ~EnvironmentVariable() { SetEnvironmentVariableA(name_, had_ ? saved_.c_str() : nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name_;
    bool had_;
    std::string saved_;
};

}  // namespace vt::kernel::testing
