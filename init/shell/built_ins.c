/* The shell's built-in commands and the text of a loader failure. */
#include "shell.h"
#include "console.h"

void ShellWiden(const char *name, uint16_t wide[256]) {
    int i = 0;
    for (; name[i] && i < 255; ++i) wide[i] = (unsigned char)name[i];
    wide[i] = 0;
}

static const char *FailureText(int32_t res) {
    switch (res) {
        case Kernel_fileNotFound: return ": code file not found";
        case Kernel_syntaxError: return ": corrupted code file";
        case Kernel_objNotFound: return " not found";
        case Kernel_illegalFPrint: return ": wrong fingerprint";
        case Kernel_cyclicImport: return ": cyclic import";
        case Kernel_noMem: return ": not enough memory";
        default: return ": loader error";
    }
}

void ShellWriteLoaderFailure(void) {
    int32_t res;
    uint16_t importing[256], imported[256], object[256];
    Kernel_GetLoaderResult(&res, importing, 256, imported, 256, object, 256);
    ConWriteWide(imported);
    ConWrite(FailureText(res));
    if (res == Kernel_objNotFound || res == Kernel_illegalFPrint || res == Kernel_cyclicImport) {
        ConWrite(" (imported from ");
        ConWriteWide(importing);
        ConWrite(")");
    }
    ConWriteLn();
}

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
        if (m->importers < 0) continue;
        ConWritePadded(m->name, 24);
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
    uint32_t here = (uint32_t)RunsShell;
    return (uint32_t)m->code <= here && here - (uint32_t)m->code < (uint32_t)m->codeSize;
}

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
        ConWrite(": imported by "), ConWriteInt(m->importers, 0), ConWrite(m->importers == 1 ? " module" : " modules");
        ConWrite(", not unloaded");
    } else {
        ConWrite(": a task of it runs, not unloaded");
    }
    ConWriteLn();
}

/* The words of a task's state, "running" when none applies. */
static void WriteTaskState(uint32_t state) {
    static const struct { int bit; const char *word; } words[] = {
        {Kernel_taskSuspended, "suspended"}, {Kernel_taskSleep, "sleeping"},  {Kernel_taskTrapped, "trapped"},
        {Kernel_taskRestored, "restored"},   {Kernel_taskCompleted, "completed"}, {Kernel_taskClosed, "closed"},
    };
    const char *sep = "";
    for (unsigned i = 0; i < sizeof words / sizeof words[0]; ++i)
        if (state & (1u << words[i].bit)) ConWrite(sep), ConWrite(words[i].word), sep = " ";
    if (!*sep) ConWrite("running");
}

/* The tasks in the table, in the table's order: id, name and state. A task
   closed after the table was read shows as closed. */
void ShellTasks(void) {
    enum { listed = 64 };
    int32_t ids[listed], n;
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
        if (!(state & (1u << Kernel_taskClosed))) Kernel_cTaskIdentity(ids[i], name, 256, &system);
        char narrow[24];
        int k = 0;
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

void ShellHelp(void) {
    static const char *const lines[] = {
        "Module.Command   load Module if needed and run its command",
        "modules          the modules, newest first: importers and load time",
        "load Module      load a module and its imports",
        "unload Module    unload a module that no other module imports",
        "collect          run the collector; Allocated and Used before and after",
        "tasks            the tasks: id, name and state",
        "help             this list",
        "quit [code]      end the process with the exit code (0 if none)",
    };
    for (unsigned i = 0; i < sizeof lines / sizeof lines[0]; ++i) ConWrite(lines[i]), ConWriteLn();
}

void ShellQuit(const char *arg) {
    int32_t code = 0, sign = 1;
    const char *p = arg;
    if (*p == '-') sign = -1, ++p;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) code = code * 10 + (*p - '0');
    if (*p || (*arg && digits == 0)) {
        ConWrite("quit: not an exit code: "), ConWrite(arg);
        return ConWriteLn();
    }
    Kernel_Quit(sign * code);
}
