/* Hello world. The console is reached through KERNEL32: each VT_DLL
   declaration becomes an import of the DLL, bound by name at load time.
   The body runs when the module is loaded, the terminator when it is
   unloaded; a module loaded again starts with fresh variables. */
#include <veltrane/DemoHello.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

int32_t DemoHello_greetings;

static void Print(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle((uint32_t)-11), s, n, &written, 0);
}

void VT_CALL DemoHello_World(void) {
    char count[] = " (0)\r\n";
    ++DemoHello_greetings;
    count[2] = (char)('0' + DemoHello_greetings % 10);
    Print("Hello, world");
    Print(count);
}

VT_MODULE_BODY(DemoHello) { Print("DemoHello: body\r\n"); }

VT_MODULE_TERMINATOR(DemoHello) { Print("DemoHello: terminator\r\n"); }
