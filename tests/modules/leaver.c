/* ArmTerminator makes the terminator trap; ArmRelease puts an interface
   pointer into the global com whose Release traps. Either runs while the
   module is unloaded, under the module lock, or in Quit. */
#include <veltrane/Leaver.h>

#include "print.h"

static int32_t trapInTerminator, breakQuit;
static const uint32_t unreadable = 0xFFFF0000u, globalIPtrs = 1u << 30;
static void *vtab[3];
static void *object[1];
void *Leaver_com;

static uint32_t VT_CALL Count(void *self) {
    (void)self;
    return 1;
}

static uint32_t VT_CALL TrappingRelease(void *self) {
    (void)self;
    PrintLine("Leaver: Release traps");
    VT_HALT(46);
    return 0;
}

void VT_CALL Leaver_ArmTerminator(void) { trapInTerminator = 1; }

/* The terminator damages its own descriptor, so that Quit traps after it
   inside Quit itself: BreakList bends next to an address that cannot be
   read (every later walk of the list traps, the viewer's too), BreakTable
   the table of interface-pointer globals that Quit releases next. */
void VT_CALL Leaver_BreakList(void) { breakQuit = 1; }
void VT_CALL Leaver_BreakTable(void) { breakQuit = 2; }

void VT_CALL Leaver_ArmRelease(void) {
    vtab[0] = (void *)Count, vtab[1] = (void *)Count, vtab[2] = (void *)TrappingRelease;
    object[0] = vtab;
    Leaver_com = object;
}

VT_MODULE_TERMINATOR(Leaver) {
    PrintLine(trapInTerminator ? "Leaver: terminator traps" : "Leaver: terminator");
    Kernel_Module self = Kernel_ThisLoadedMod("Leaver", 7);
    if (breakQuit == 1) self->next = (Kernel_Module)unreadable;
    if (breakQuit == 2) self->pointerTable = (int32_t)unreadable, self->flags |= globalIPtrs;
    if (trapInTerminator) VT_HALT(45);
}

VT_MODULE_BODY(Leaver) {}
