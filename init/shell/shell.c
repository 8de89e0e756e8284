/* The default Init: a shell on the console. It reads commands line by
   line from standard input and runs them: "Module.Command" loads the
   module if needed and calls its exported command; the other words are
   its built-in commands (help lists them). The loop runs as the main loop
   given to Kernel.Start, so after a trap in a command, reported by the
   shell's own trap viewer, the kernel starts it again and it goes on with
   the next line. At the end of the input the loop returns, and with it
   Init's body: the process ends with exit code 1, as whenever Init
   returns; "quit" ends it with the code given. */
#include "shell.h"
#include "console.h"

static int Blank(char c) { return c == ' ' || c == '\t'; }

static int Same(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Runs "Module.Command". */
static void RunCommand(char *line, char *dot) {
    *dot = 0;
    const char *modName = line, *command = dot + 1;
    uint16_t wide[256];
    ShellWiden(modName, wide);
    Kernel_Module m = Kernel_ThisMod(wide, 256);
    if (!m) return ShellWriteLoaderFailure();
    Kernel_Command c = Kernel_ThisCommand(m, command, lineMax);
    if (!c) {
        ConWrite(modName), ConWrite("."), ConWrite(command), ConWrite(": command not found");
        return ConWriteLn();
    }
    c();
}

static void Help(void);

/* The built-in commands: their usage and what they do, as help lists them;
   run without an argument, runWith with one (optional for quit). A wrong
   use is answered with the usage. */
struct BuiltIn {
    const char *name, *usage, *what;
    void (*run)(void);
    void (*runWith)(const char *arg);
    int argumentOptional;
};
static const struct BuiltIn builtIns[] = {
    {"modules", "modules", "the modules, newest first: importers and load time", ShellModules, 0, 0},
    {"load", "load Module", "load a module and its imports", 0, ShellLoad, 0},
    {"unload", "unload Module", "unload a module that no other module imports", 0, ShellUnload, 0},
    {"collect", "collect", "run the collector; Allocated and Used before and after", ShellCollect, 0, 0},
    {"tasks", "tasks", "the tasks: id, name and state", ShellTasks, 0, 0},
    {"help", "help", "this list", Help, 0, 0},
    {"quit", "quit [code]", "end the process with the exit code (0 if none)", 0, ShellQuit, 1},
};
enum { builtInCount = sizeof builtIns / sizeof builtIns[0] };

static void Help(void) {
    ConWritePadded("Module.Command", 17), ConWrite("load Module if needed and run its command");
    ConWriteLn();
    for (unsigned i = 0; i < builtInCount; ++i) {
        ConWritePadded(builtIns[i].usage, 17), ConWrite(builtIns[i].what);
        ConWriteLn();
    }
}

static void WriteUsage(const struct BuiltIn *b) {
    ConWrite("usage: "), ConWrite(b->usage);
    ConWriteLn();
}

/* A word that could name a module: it begins with a capital. */
static int IsModuleName(const char *word) { return *word >= 'A' && *word <= 'Z'; }

static void Execute(char *line) {
    while (Blank(*line)) ++line;
    char *end = line;
    while (*end) ++end;
    while (end > line && Blank(end[-1])) --end;
    *end = 0;
    if (!*line) return;
    char *arg = line, *dot = 0;
    while (*arg && !Blank(*arg)) {
        if (*arg == '.' && !dot) dot = arg;
        ++arg;
    }
    if (*arg) {
        *arg++ = 0;
        while (Blank(*arg)) ++arg;
    }
    if (dot && dot > line && dot[1]) {
        if (!*arg) return RunCommand(line, dot);
        ConWrite(line), ConWrite(": a command takes no arguments");
        return ConWriteLn();
    }
    for (unsigned i = 0; i < builtInCount; ++i) {
        const struct BuiltIn *b = &builtIns[i];
        if (!Same(line, b->name)) continue;
        if (b->run && !*arg) return b->run();
        if (b->runWith && (*arg || b->argumentOptional)) return b->runWith(arg);
        return WriteUsage(b);
    }
    ConWrite("unknown command: "), ConWrite(line);
    if (!dot && IsModuleName(line)) ConWrite(" (a module's command is run as "), ConWrite(line), ConWrite(".Command)");
    else ConWrite(" (help lists the commands)");
    ConWriteLn();
}

static void VT_CALL Loop(void) {
    char line[lineMax];
    int cut;
    for (;;) {
        if (ConInteractive()) ConPrompt();
        if (!ConReadLine(line, &cut)) return;
        if (cut) {
            ConWrite("line longer than 255 characters, not run");
            ConWriteLn();
        } else {
            Execute(line);
        }
    }
}

VT_MODULE_BODY(Init) {
    ConOpen();
    if (ConInteractive()) {
        ConWrite("Veltrane shell; help lists the commands");
        ConWriteLn();
    }
    Kernel_InstallTrapViewer(ShellTrapReport);
    Kernel_Start(Loop);
}
