/* The shell's trap viewer: the report of a trap written to the console
   as the kernel's default viewer writes it (veltrane/trap_report.h), after
   "Trap: ", with lines of its own: each frame's source position
   "file.c:LINE" after the procedure's name, where the module's reference
   block has one, and one line "    name = value" for each variable the
   block lists for the procedure (docs/shell.md). The trap is read from the
   exported trap variables under cLockTrapInfo; the variables are read only
   while they lie on the stack of the trap. */
#include <veltrane/source_pos.h>
#include <veltrane/trap_report.h>

#include "shell.h"
#include "console.h"

typedef struct {
    VtTrapWriter writer;
    Kernel_Module module; /* of the frame being written */
} ConsoleReport;

static void Write(VtTrapWriter *w, const char *s) { (void)w, ConWrite(s); }
static void Line(VtTrapWriter *w) { (void)w, ConWriteLn(); }

static void Digits(VtTrapWriter *w, uint32_t x, int n, uint32_t base) {
    char digits[12];
    (void)w;
    VtFormatDigits(digits, x, n, base);
    ConWrite(digits);
}

static int ModuleAt(VtTrapWriter *w, uint32_t adr, VtCodeModule *m) {
    ConsoleReport *r = (ConsoleReport *)w;
    int32_t offset;
    Kernel_SearchProcVar((int32_t)adr, &r->module, &offset);
    if (!r->module) return 0;
    m->name = r->module->name;
    m->code = (uint32_t)r->module->code;
    m->importers = r->module->importers;
    m->refBlock = r->module->refBlock;
    return 1;
}

/* The name of source file index of m, from the entries under the body. */
static const char *SourceFile(Kernel_Module m, int32_t index, char name[256]) {
    int32_t ref = m->refBlock, adr;
    char mode, form;
    Kernel_Type desc;
    Kernel_GetRefProc(&ref, &adr, name);
    for (;;) {
        Kernel_GetRefVar(&ref, &mode, &form, &desc, &adr, name);
        if (mode == 0) return 0;
        if ((uint8_t)mode == VT_POS_FILE_ENTRY - 0xFC && adr == index) return name;
    }
}

/* " file.c:LINE" of the frame's code, when the block knows it. A caller's
   pc is its return address, so its line is the line of the byte before,
   the call. */
static void WritePosition(VtTrapWriter *w, const VtTrapFrame *f) {
    Kernel_Module m = ((ConsoleReport *)w)->module;
    uint32_t at = f->caller && f->pc > 0 ? f->pc - 1 : f->pc;
    int32_t pos = Kernel_SourcePos(m, (int32_t)at);
    char name[256];
    if (pos <= 0 || VT_POS_LINE(pos) == 0) return;
    const char *file = SourceFile(m, VT_POS_FILE(pos), name);
    if (!file) return;
    ConWrite(" ");
    ConWrite(file);
    ConWrite(":");
    ConWriteInt(VT_POS_LINE(pos), 0);
}

static uint32_t SizeOfForm(uint8_t form) {
    switch (form) {
        case 1: case 2: case 4: return 1;  /* boolean, 8-bit character, 8-bit integer */
        case 3: case 5: return 2;          /* 16-bit character, 16-bit integer */
        case 6: case 7: case 9: case 12: case 13: case 14: return 4;
        case 8: case 10: return 8;         /* 64-bit real, 64-bit integer */
    }
    return 0;
}

static void WriteValue(uint8_t form, const uint8_t *p) {
    uint32_t w = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    switch (form) {
        case 1: ConWrite(p[0] == 0 ? "FALSE" : p[0] == 1 ? "TRUE" : "?"); return;
        case 2:
            if (p[0] >= 0x20 && p[0] < 0x7F) {
                char c[4] = {'\'', (char)p[0], '\'', 0};
                ConWrite(c);
            } else {
                ConWriteInt(p[0], 0);
            }
            return;
        case 3: ConWriteInt(p[0] | p[1] << 8, 0); return;
        case 4: ConWriteInt((int8_t)p[0], 0); return;
        case 5: ConWriteInt((int16_t)(p[0] | p[1] << 8), 0); return;
        case 6: ConWriteInt((int32_t)w, 0); return;
        case 7: ConWrite("real32 bits "), ConWriteHex(w, 8); return;
        case 8: ConWrite("real64 bits "); break;
        case 10: ConWrite("int64 "); break;
        default: ConWriteHex(w, 8); return; /* set, pointer, procedure */
    }
    ConWriteHex(p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24, 8);
    ConWriteHex(w, 8);
}

/* A line "    name = value" for each variable of the frame's procedure. */
static void WriteVariables(VtTrapWriter *w, const VtTrapFrame *f) {
    char mode, form, name[256];
    Kernel_Type desc;
    int32_t adr, ref = f->variables;
    (void)w;
    if (!ref) return;
    for (;;) {
        Kernel_GetRefVar(&ref, &mode, &form, &desc, &adr, name);
        if (mode == 0) return;
        uint32_t size = SizeOfForm((uint8_t)form), at = f->fp + (uint32_t)adr;
        if (mode != 1 || size == 0) continue; /* by reference, or a form the report cannot show */
        ConWriteLn();
        ConWrite("    ");
        ConWrite(name);
        ConWrite(" = ");
        if (VtOnTrapStack(f->trap, at, size)) WriteValue((uint8_t)form, (const uint8_t *)at);
        else ConWrite("(not on the stack)");
    }
}

void VT_CALL ShellTrapReport(void) {
    ConsoleReport r = {{Write, Line, Digits, ModuleAt, Kernel_GetRefProc, WritePosition, WriteVariables}, 0};
    Kernel_cLockTrapInfo();
    VtTrapRecord trap = {Kernel_err,
                         (uint32_t)Kernel_val,
                         (uint32_t)Kernel_pc,
                         (uint32_t)Kernel_sp,
                         (uint32_t)Kernel_fp,
                         (uint32_t)Kernel_stack};
    Kernel_cUnlockTrapInfo();
    ConWrite("Trap: ");
    VtWriteTrapReport(&r.writer, &trap);
    ConWriteLn();
}
