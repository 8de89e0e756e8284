/* For each name in VELTRANE_LOADS (separated by spaces): "NAME res N" with
   the loader's result, or "NAME trap" when the load or the module's body
   trapped; then "loads N". Each load runs under Try, so that a body that
   traps does not end the others. Then, after a collection, the module
   Client is loaded and its command Run called: the kernel's module list,
   heap and binding still work after the damaged loads. */
#include <veltrane/Init.h>

#include "print.h"

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *value, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);

static char names[32768];
static int32_t loaded, res;

static void VT_CALL Load(int32_t name, int32_t length, int32_t c) {
    (void)c;
    uint16_t wide[256];
    for (int32_t i = 0; i < length; ++i) wide[i] = (uint8_t)((const char *)name)[i];
    wide[length] = 0;
    Kernel_ThisMod(wide, length + 1);
    uint16_t importing[256], imported[256], object[256];
    Kernel_GetLoaderResult(&res, importing, 256, imported, 256, object, 256);
    loaded = 1;
}

/* Prints the length bytes at name, then text, then n unless trapped. */
static void Report(const char *name, int32_t length, const char *text, int32_t n, int32_t number) {
    char line[256];
    int32_t i = 0;
    for (; i < length; ++i) line[i] = name[i];
    for (; *text; ++text) line[i++] = *text;
    if (number) {
        char digits[12];
        int32_t d = 0;
        uint32_t u = (uint32_t)n;
        if (n < 0) line[i++] = '-', u = 0u - u;
        do digits[d++] = (char)('0' + u % 10), u /= 10; while (u);
        while (d) line[i++] = digits[--d];
    }
    line[i] = 0;
    PrintLine(line);
}

VT_MODULE_BODY(Init) {
    uint32_t n = GetEnvironmentVariableA("VELTRANE_LOADS", names, sizeof names);
    if (n == 0 || n >= sizeof names) {
        PrintLine("no VELTRANE_LOADS");
        return;
    }
    int32_t count = 0;
    for (char *p = names;; ++count) {
        while (*p == ' ') ++p;
        char *q = p;
        while (*q && *q != ' ') ++q;
        int32_t length = (int32_t)(q - p);
        if (length == 0) break;
        if (length > 200) {
            PrintLine("name too long");
            return;
        }
        loaded = 0;
        Kernel_Try(Load, (int32_t)p, length, 0);
        if (loaded) Report(p, length, " res ", res, 1);
        else Report(p, length, " trap", 0, 0);
        p = q;
    }
    Report("", 0, "loads ", count, 1);
    Kernel_Collect();
    Kernel_Module client = Kernel_ThisMod(u"Client", 7);
    Kernel_Command run = client ? Kernel_ThisCommand(client, "Run", 4) : 0;
    if (run) run();
    else PrintLine("no Client.Run");
}
