/* The default Init: says that the framework runs and how many modules it
   has, on the standard output of the process, and returns, which ends the
   process. */
#include <veltrane/Init.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

enum { stdOutput = (uint32_t)-11 };

static void write(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle(stdOutput), s, n, &written, 0);
}

int32_t VT_CALL Init_ModuleCount(void) {
    int32_t n = 0;
    for (Kernel_Module m = Kernel_modList; m; m = m->next) ++n;
    return n;
}

VT_MODULE_BODY(Init) {
    char line[] = "Init: 00 modules\r\n";
    int32_t n = Init_ModuleCount();
    line[6] = (char)('0' + n / 10 % 10);
    line[7] = (char)('0' + n % 10);
    write(line);
}
