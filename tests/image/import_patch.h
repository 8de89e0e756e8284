// Failures injected at the boundary to Windows: an entry of the image's
// import table is replaced for as long as the guard lives, so that the code
// under test calls the replacement where it calls the Win32 procedure.
#pragma once

namespace vt::tests {

class ImportPatch {
public:
    // dll as the import table names it (case does not matter), e.g. "kernel32.dll".
    ImportPatch(const char* dll, const char* name, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // The procedure the entry held before.
    void* original() const { return original_; }

private:
    void** slot_;
    void* original_;
};

}  // namespace vt::tests
