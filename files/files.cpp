// Module Files: the abstract file system.
#include "boot/linked_module.h"

VT_MODULE_BODY(Files) {}
