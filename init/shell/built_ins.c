/* The shell's built-in commands and the text of a loader failure. */
#include "shell.h"
#include "console.h"

#include <veltrane/loader_failure.h>

/* Carries out the shell's built-in words on the kernel's module list, task table and heap, and
   prints each outcome through the Con functions. It keeps no state of its own: a command reads the
   kernel afresh and puts its output line together from several writes. Names arrive as 8-bit
   strings and ShellWiden, which cuts at 255 characters to leave room for the zero, prepares them
   for the loader. A failed load must be reported before the thread loads again, because the report
   asks the kernel for the last result. */
void ShellWiden(const char *name, uint16_t wide[256]) {
    int i = 0;
    /* The cast keeps a byte such as 0xE9 at 0x00E9; a signed char would be extended to 0xFFE9. */
    for (; name[i] && i < 255; ++i) wide[i] = (unsigned char)name[i];
    wide[i] = 0;
}

static void WritePlaces(const ShellPlaces *p) {
    ConWrite("; looked for ");
    /* With two places the second is joined by " and "; a name with a subsystem prefix has only
       one. */
    for (int i = 0; i < p->count; ++i) ConWrite(i ? " and " : ""), ShellWritePlace(p, i);
    ConWrite(" below the /USE folder, then below the executable's folder");
}

/* The module part of "Module.Object". */
static void WriteModulePart(const uint16_t *imported) {
    char module[256];
    int n = 0;
    /* "Lib.P" gives "Lib"; a name without a dot is copied whole, up to 255 characters. */
    for (; imported[n] && imported[n] != '.' && n < 255; ++n) module[n] = (char)imported[n];
    module[n] = 0;
    ConWrite(module);
}

void ShellWriteLoaderFailure(void) {
    int32_t res;
    uint16_t importing[256], imported[256], object[256];
    Kernel_GetLoaderResult(&res, importing, 256, imported, 256, object, 256);
    ConWriteWide(imported);
    ShellPlaces places;
    int place = 0, other = 0;
    char module[256];
    /* The places are filled in for this result only, so the later uses of them depend on the same
       test. */
    if (res == Kernel_fileNotFound) {
        ShellFindPlaces(imported, &places);
        other = ShellOtherModule(imported, &places, &place, module);
    }
    /* A file was found but its header names another module; saying so replaces the loader's own
       text, and the list of places is then left out. */
    if (other) {
        ConWrite(": "), ShellWritePlace(&places, place);
        ConWrite(" holds module "), ConWrite(module), ConWrite(", not "), ConWriteWide(imported);
    } else {
        ConWrite(VtLoaderFailureText(res));
    }
    /* A missing file names its importer only if there is one; otherwise the bracket would hold an
       empty name. */
    if (VtLoaderFailureNamesImporter(res) || (res == Kernel_fileNotFound && importing[0])) {
        ConWrite(VT_LOADER_IMPORTED_FROM);
        ConWriteWide(importing);
        ConWrite(")");
    }
    if (res == Kernel_fileNotFound && !other) WritePlaces(&places);
    /* For these results imported has the form "Module.Object", and the importer is the side to
       link again, so only the module part is written. */
    if (res == Kernel_objNotFound || res == Kernel_illegalFPrint) {
        ConWrite("; ");
        ConWriteWide(importing);
        ConWrite(" was linked against another version of ");
        WriteModulePart(imported);
        ConWrite(": link ");
        ConWriteWide(importing);
        ConWrite(" again");
    }
    ConWriteLn();
}

/* Pads to two places for dates and times: 7 gives "07", 12 stays "12". */
static void Write2(int16_t x) {
    ConWrite(x < 10 ? "0" : "");
    ConWriteInt(x, 0);
}

/* Name, importers and load time of every module in the list, newest first;
   a module without a load time was linked into the image. */
void ShellModules(void) {
    ConWritePadded("module", 24);
    ConWrite("importers  loaded");
    ConWriteLn();
    for (Kernel_Module m = Kernel_modList; m; m = m->next) {
        /* A negative count marks a module that has been unloaded but still stands in the list. */
        if (m->importers < 0) continue;
        ConWritePadded(m->name, 24);
        /* Nine columns match the width of the heading "importers", and the two blanks after it
           match the heading too. */
        ConWriteInt(m->importers, 9);
        ConWrite("  ");
        const int16_t *t = m->loaded;
        if (t[0] == 0) {
            ConWrite("linked");
        } else {
            ConWriteInt(t[0], 4), ConWrite("-"), Write2(t[1]), ConWrite("-"), Write2(t[2]);
            ConWrite(" "), Write2(t[3]), ConWrite(":"), Write2(t[4]), ConWrite(":"), Write2(t[5]);
        }
        ConWriteLn();
    }
}

void ShellLoad(const char *name) {
    /* Asked before Kernel_ThisMod, which returns a module in either case and so could not tell a
       fresh load from an old one. */
    if (Kernel_ThisLoadedMod(name, lineMax)) {
        ConWrite(name), ConWrite(": already loaded");
        return ConWriteLn();
    }
    uint16_t wide[256];
    ShellWiden(name, wide);
    if (!Kernel_ThisMod(wide, 256)) return ShellWriteLoaderFailure();
    ConWrite(name), ConWrite(" loaded");
    ConWriteLn();
}

/* The module in which the shell runs is not unloaded: its code would go
   away under the loop. */
static int RunsShell(Kernel_Module m) {
    /* The function's own address stands for the shell's code. The lower bound is tested first so
       that the unsigned difference cannot wrap: with code at 0x1000 and size 0x200, 0x11FF lies
       inside and 0x1200 outside. */
    uint32_t here = (uint32_t)RunsShell;
    return (uint32_t)m->code <= here && here - (uint32_t)m->code < (uint32_t)m->codeSize;
}

/* The loaded modules whose import table names m, newest first. */
static void WriteImporters(Kernel_Module m) {
    const char *sep = "";
    for (Kernel_Module i = Kernel_modList; i; i = i->next) {
        if (i->importers < 0) continue;
        const Kernel_Module *imports = (const Kernel_Module *)i->importTable;
        for (int32_t k = 0; k < i->importCount; ++k)
            if (imports[k] == m) {
                ConWrite(sep), ConWrite(i->name), sep = ", ";
                /* One match is enough, so an importer is listed once even if its table names m
                   again. */
                break;
            }
    }
}

/* The outcome is read from m->importers after the attempt, not from a result of Kernel_UnloadMod:
   negative means unloaded, positive means still imported. The descriptor is therefore read again
   after the unloading. */
void ShellUnload(const char *name) {
    Kernel_Module m = Kernel_ThisLoadedMod(name, lineMax);
    int shell = m && RunsShell(m);
    if (m && !shell) Kernel_UnloadMod(m);
    ConWrite(name);
    if (!m) {
        ConWrite(": not loaded");
    } else if (shell) {
        ConWrite(": the shell runs in it, not unloaded");
    } else if (m->importers < 0) {
        ConWrite(" unloaded");
    } else if (m->importers > 0) {
        ConWrite(": imported by "), ConWriteInt(m->importers, 0), ConWrite(m->importers == 1 ? " module (" : " modules (");
        WriteImporters(m);
        ConWrite("), not unloaded");
    } else {
        /* No importers and yet not unloaded: a running task is taken as the reason that remains. */
        ConWrite(": a task of it runs, not unloaded");
    }
    ConWriteLn();
}

/* The words of a task's state, "running" when none applies. */
static void WriteTaskState(uint32_t state) {
    /* The kernel's constants are bit numbers, not masks, hence the shift in the test below.
       Several words may apply and are written in this order. */
    static const struct { int bit; const char *word; } words[] = {
        {Kernel_taskSuspended, "suspended"}, {Kernel_taskSleep, "sleeping"},  {Kernel_taskTrapped, "trapped"},
        {Kernel_taskRestored, "restored"},   {Kernel_taskCompleted, "completed"}, {Kernel_taskClosed, "closed"},
    };
    const char *sep = "";
    for (unsigned i = 0; i < sizeof words / sizeof words[0]; ++i)
        if (state & (1u << words[i].bit)) ConWrite(sep), ConWrite(words[i].word), sep = " ";
    /* sep is still empty only if no word was written. */
    if (!*sep) ConWrite("running");
}

/* The tasks in the table, in the table's order: id, name and state. A task
   closed after the table was read shows as closed. */
void ShellTasks(void) {
    enum { listed = 64 };
    int32_t ids[listed], n;
    /* n can exceed the size of ids, so the loop checks both bounds; with 70 tasks, 64 are listed
       and the last line says "and 6 more". */
    Kernel_cEnumRunningTasks(&n, ids, listed);
    if (n == 0) {
        ConWrite("no tasks");
        return ConWriteLn();
    }
    ConWrite("task      name                    state");
    ConWriteLn();
    for (int32_t i = 0; i < n && i < listed; ++i) {
        uint32_t state = Kernel_cTaskState(ids[i]);
        uint16_t name[256] = {0};
        uint8_t system;
        /* A closed task is not asked for its identity; its name stays empty from the initializer
           and prints as blanks. */
        if (!(state & (1u << Kernel_taskClosed))) Kernel_cTaskIdentity(ids[i], name, 256, &system);
        char narrow[24];
        int k = 0;
        /* At most 23 characters are kept, so the 24-wide column ends in at least one blank before
           the state. */
        for (; k < 23 && name[k]; ++k) narrow[k] = (char)name[k];
        narrow[k] = 0;
        ConWriteHex((uint32_t)ids[i], 8);
        ConWrite("  ");
        ConWritePadded(narrow, 24);
        WriteTaskState(state);
        ConWriteLn();
    }
    if (n > listed) ConWrite("and "), ConWriteInt(n - listed, 0), ConWrite(" more"), ConWriteLn();
}

static void WriteHeap(const char *when) {
    ConWrite(when);
    ConWrite("Allocated "), ConWriteInt(Kernel_Allocated(), 0);
    ConWrite(", Used "), ConWriteInt(Kernel_Used(), 0);
    ConWriteLn();
}

void ShellCollect(void) {
    WriteHeap("before: ");
    Kernel_Collect();
    WriteHeap("after:  ");
}

/* The exit status of a process under Wine holds one byte: Quit(256) would
   end it with 1, which reads as the normal end, Quit(-1) with 255. */
enum { exitCodeMax = 255 };

/* An empty arg gives code 0. A sign is parsed only so that "-1" gets the message about the range,
   which "-0" gets too, while "-" alone is reported as not an exit code. */
void ShellQuit(const char *arg) {
    int32_t code = 0, sign = 1;
    const char *p = arg;
    if (*p == '-') sign = -1, ++p;
    int digits = 0;
    /* Nine digits at most keep code within 32 bits; a tenth stays unread at p and makes the text
       count as no exit code. */
    for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) code = code * 10 + (*p - '0');
    if (*p || (*arg && digits == 0)) {
        ConWrite("quit: not an exit code: "), ConWrite(arg);
        return ConWriteLn();
    }
    if (sign < 0 || code > exitCodeMax) {
        ConWrite("quit: ");
        ConWrite(arg);
        ConWrite(" is no exit code the process can end with: give one of 0 to 255");
        return ConWriteLn();
    }
    Kernel_Quit(code);
}
