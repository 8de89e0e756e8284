// Module HostFiles: the file system on Windows.
#include "boot/linked_module.h"

VT_MODULE_BODY(HostFiles) {}
