// The peer of the start-up benchmark: a bare program with no C runtime that
// imports the boot image's system DLLs and does nothing else.
#include <ole2.h>

#include "since_start.h"

// Referenced, never called: the DLLs are loaded as the image's are.
void* volatile peerImports[] = {reinterpret_cast<void*>(&GetStockObject),
                                           reinterpret_cast<void*>(&GetSystemMetrics),
                                           reinterpret_cast<void*>(&OleInitialize)};

extern "C" void __stdcall PeerEntry() { vt::bench::ReportSinceStartAndExit("peer"); }
