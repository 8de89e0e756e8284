/* Where the loader looks for a module's code file, and which module the
   file it finds there holds. */
#include "shell.h"
#include "console.h"
#include <veltrane/code_file_tag.h>

static const uint16_t system[] = u"System", code[] = u"Code", kmc[] = u"kmc";

void ShellFindPlaces(const uint16_t *name, ShellPlaces *p) {
    Kernel_SplitName(name, 256, p->folder[0], 256, p->file, 256);
    Kernel_MakeFileName(p->file, 256, kmc, sizeof kmc / sizeof kmc[0]);
    p->count = 1;
    if (p->folder[0][0]) return;
    for (unsigned i = 0; i < sizeof system / sizeof system[0]; ++i) p->folder[1][i] = system[i];
    p->count = 2;
}

void ShellWritePlace(const ShellPlaces *p, int i) {
    if (p->folder[i][0]) ConWriteWide(p->folder[i]), ConWrite("\\");
    ConWrite("Code\\"), ConWriteWide(p->file);
}

static Files_File Open(const ShellPlaces *p, int i) {
    Files_Locator loc = Files_Directory_This_call(Files_dir, p->folder[i], 256);
    if (!loc || loc->res != Files_resOk) return 0;
    loc = Files_Locator_This_call(loc, code, sizeof code / sizeof code[0]);
    if (!loc || loc->res != Files_resOk) return 0;
    return Files_Directory_Old_call(Files_dir, loc, p->file, Files_shared);
}

/* The words and the compressed import count before the module name, and
   the longest name the loader keeps. */
enum { sizesEnd = 28, countMax = 5, header = sizesEnd + countMax + lineMax };

static int32_t Word(const uint8_t *b) {
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

/* The module name of the n bytes at the start of a code file, as the
   loader reads it; 0 when the header is damaged or the name is empty, too
   long or not printable. */
static int HeaderName(const uint8_t *b, int32_t n, char module[256]) {
    if (n < sizesEnd || (uint32_t)Word(b) != VT_CODE_FILE_TAG || Word(b + 4) != VT_CODE_FILE_PROCESSOR) return 0;
    for (int k = 8; k < sizesEnd; k += 4)
        if (Word(b + k) < 0) return 0;
    int32_t end = Word(b + 8) < n ? Word(b + 8) : n;
    int32_t i = sizesEnd;
    while (i < end && i < sizesEnd + countMax && b[i] >= 0x80) ++i;
    if (i >= end || i == sizesEnd + countMax) return 0;
    ++i;
    for (int32_t k = 0; i + k < end && k < lineMax; ++k) {
        uint8_t c = b[i + k];
        module[k] = (char)c;
        if (c == 0) return k > 0;
        if (c < 0x20 || c == 0x7F) return 0;
    }
    return 0;
}

static int SameName(const char *module, const uint16_t *name) {
    int i = 0;
    for (; module[i] && (uint8_t)module[i] == name[i]; ++i) {}
    return module[i] == 0 && name[i] == 0;
}

int ShellOtherModule(const uint16_t *name, const ShellPlaces *p, int *place, char module[256]) {
    Files_File f = 0;
    for (*place = 0; *place < p->count && !(f = Open(p, *place)); ++*place) {}
    if (!f) return 0;
    uint8_t b[header];
    int32_t n = Files_File_Length_call(f);
    n = n < 0 ? 0 : n < header ? n : header;
    Files_Reader r = Files_File_NewReader_call(f, 0);
    if (r && n > 0) Files_Reader_ReadBytes_call(r, (int8_t *)b, header, 0, n);
    int other = r && !r->eof && HeaderName(b, n, module) && !SameName(module, name);
    Files_File_Close_call(f);
    return other;
}
