// Module Files: the abstract file system. Its records are extended by the
// module that implements them; the directory in force is dir.
#include "Files_decl.h"
#include "abi/files.h"
#include "boot/linked_module.h"
#include "kernel/traps/trap.h"

namespace vt::files {

using namespace abi::files;
namespace d = decl::Files;

// These records are described twice, in the generated declarations and in the ABI header. The
// build stops if the sizes or offsets compared here drift apart.
static_assert(d::File_rec_size == sizeof(File) && d::File_rec_type == offsetof(File, type));
static_assert(d::Reader_rec_size == sizeof(Reader) && d::Locator_rec_res == offsetof(Locator, res));
static_assert(d::FileInfo_rec_size == sizeof(FileInfo) && d::FileInfo_rec_modified == offsetof(FileInfo, modified) &&
              d::FileInfo_rec_attr == offsetof(FileInfo, attr));
static_assert(d::LocInfo_rec_size == sizeof(LocInfo) && d::LocInfo_rec_attr == offsetof(LocInfo, attr));

extern "C" {
d::Directory Files_dir;
d::Directory Files_stdDir;
Type Files_objType;
Type Files_symType;
Type Files_docType;
}

namespace {

void SetType(Type& t, const char* s) {
    // The assignment is also the loop's test, so the terminating zero is copied before the loop
    // ends. The cast keeps bytes above 127 from being sign-extended.
    for (int i = 0; (t[i] = static_cast<unsigned char>(s[i])); ++i) {
    }
}

}  // namespace

extern "C" void __stdcall Files_SetDir(d::Directory dir) {
    if (!dir) kernel::Trap<kernel::trap::badArgument>();
    Files_dir = dir;
    // The first directory ever set also becomes the standard one; later calls change only
    // Files_dir.
    if (!Files_stdDir) Files_stdDir = dir;
}

extern "C" void __stdcall Files_File_InitType(File* self, const char16_t* type) {
    // A file's type can be set once only.
    if (self->init) kernel::Trap<kernel::trap::badArgument>();
    int n = 0;
    while (type[n] != 0)
        if (++n == typeLen) kernel::Trap<kernel::trap::stringTooLong>();
    for (int i = 0; i <= n; ++i) self->type[i] = type[i];
    self->init = true;
}

}  // namespace vt::files

// The three type names are empty until this body has run.
VT_MODULE_BODY(Files) {
    vt::files::SetType(vt::files::Files_objType, "kmc");
    vt::files::SetType(vt::files::Files_symType, "kms");
    vt::files::SetType(vt::files::Files_docType, "kmd");
}
