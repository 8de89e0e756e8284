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

/* The built-in commands: name, whether they take an argument, and what
   they do; a wrong use is answered with the usage. */
enum Argument { none, needed, optional };
struct BuiltIn {
    const char *name;
    enum Argument argument;
    const char *usage;
    void (*run)(const char *arg);
};
static const struct BuiltIn builtIns[] = {
    {"modules", none, "modules", ShellModules},
    {"load", needed, "load Module", ShellLoad},
    {"unload", needed, "unload Module", ShellUnload},
    {"collect", none, "collect", ShellCollect},
    {"tasks", none, "tasks", ShellTasks},
    {"help", none, "help", ShellHelp},
    {"quit", optional, "quit [code]", ShellQuit},
};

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
    for (unsigned i = 0; i < sizeof builtIns / sizeof builtIns[0]; ++i) {
        const struct BuiltIn *b = &builtIns[i];
        if (!Same(line, b->name)) continue;
        if (b->argument == none && *arg) return WriteUsage(b);
        if (b->argument == needed && !*arg) return WriteUsage(b);
        return b->run(arg);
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
