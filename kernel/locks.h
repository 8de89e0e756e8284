// The kernel's critical sections.
#pragma once
#include <windows.h>

namespace vt::kernel {

extern CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;

// Initialised by Init and deleted by Quit, both in this order.
void InitLocks();
void DeleteLocks();

}  // namespace vt::kernel
