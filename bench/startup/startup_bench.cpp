// Linked last, so that its body runs where the framework's main program
// begins: after every other linked body, with the kernel fully up.
#include "boot/linked_module.h"
#include "since_start.h"

VT_MODULE_BODY(StartupBench) { vt::bench::ReportSinceStartAndExit("image"); }
