// Module StdLoader: the loader of code files.
#include "boot/linked_module.h"

VT_MODULE_BODY(StdLoader) {}
