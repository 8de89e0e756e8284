// Module National: Cyrillic character classes and Windows-1251 conversion.
#include "boot/linked_module.h"

VT_MODULE_BODY(National) {}
