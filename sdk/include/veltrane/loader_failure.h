/* The text of a failed load, written once for the standard loader's last
   report and for the shell: the failed module's name (with ".Object" for
   a missing object), the text of the result code, and for a failure in
   the link of an importer " (imported from Importer)". The codes are
   module Kernel's constants: a C source includes veltrane/Kernel.h first,
   a linked module Kernel_decl.h. */
#ifndef VELTRANE_LOADER_FAILURE_H
#define VELTRANE_LOADER_FAILURE_H

#include <stdint.h>

#ifdef __cplusplus
#define VT_LOADER_RESULT(name) ::vt::decl::Kernel::name
#else
#define VT_LOADER_RESULT(name) Kernel_##name
#endif

#define VT_LOADER_IMPORTED_FROM " (imported from "

static inline const char *VtLoaderFailureText(int32_t res) {
    switch (res) {
        case VT_LOADER_RESULT(fileNotFound): return ": code file not found";
        case VT_LOADER_RESULT(syntaxError): return ": corrupted code file";
        case VT_LOADER_RESULT(objNotFound): return " not found";
        case VT_LOADER_RESULT(illegalFPrint): return ": wrong fingerprint";
        case VT_LOADER_RESULT(cyclicImport): return ": cyclic import";
        case VT_LOADER_RESULT(noMem): return ": not enough memory";
        default: return ": loader error";
    }
}

/* Whether the failure lies in what the importer expects, so that the
   text names the importer. */
static inline int VtLoaderFailureNamesImporter(int32_t res) {
    return res == VT_LOADER_RESULT(objNotFound) || res == VT_LOADER_RESULT(illegalFPrint) ||
           res == VT_LOADER_RESULT(cyclicImport);
}

#endif
