/* The shell's trap viewer: the report of a trap written to the console,
   the message first and then the chain of calls, innermost first, one
   line a frame "- Module.Procedure file.c:LINE  (pc=..., fp=...)", pc
   relative to the module's code and the source position where the
   module's reference block has one, then one line "    name = value" for
   each variable the block lists for the procedure (docs/shell.md). The
   trap is read from the exported trap variables under cLockTrapInfo; the
   frames and the variables are read only while they lie on the stack of
   the trap. */
#include <veltrane/source_pos.h>

#include "shell.h"
#include "console.h"

enum { maxFrames = 12 };

struct Message {
    int32_t err;
    const char *text;
};

static const struct Message messages[] = {
    {129, "invalid with"},       {130, "invalid case"},        {131, "function without return"},
    {132, "type guard"},         {133, "implied type guard"},  {134, "value out of range"},
    {135, "index out of range"}, {136, "string too long"},     {137, "stack overflow"},
    {138, "integer overflow"},   {139, "division by zero"},    {140, "infinite real result"},
    {141, "real underflow"},     {142, "real overflow"},       {143, "undefined real result"},
    {200, "keyboard interrupt"},
};

static void WriteMessage(int32_t err, uint32_t val) {
    switch (err) {
        case 202: ConWrite("illegal instruction:  "), ConWriteHex(val, 4); return;
        case 203: ConWrite("illegal memory read [ad = "), ConWriteHex(val, 8), ConWrite("]"); return;
        case 204: ConWrite("illegal memory write [ad = "), ConWriteHex(val, 8), ConWrite("]"); return;
        case 205: ConWrite("illegal execution [ad = "), ConWriteHex(val, 8), ConWrite("]"); return;
    }
    if (err < 0) {
        ConWrite("exception #");
        ConWriteHex((uint32_t)-err, 2);
        return;
    }
    for (unsigned i = 0; i < sizeof messages / sizeof messages[0]; ++i)
        if (messages[i].err == err) return ConWrite(messages[i].text);
    char number[] = "trap #000";
    number[6] = (char)('0' + err / 100 % 10);
    number[7] = (char)('0' + err / 10 % 10);
    number[8] = (char)('0' + err % 10);
    ConWrite(number);
}

static Kernel_Module ModuleOfCode(uint32_t pc) {
    for (Kernel_Module m = Kernel_modList; m; m = m->next)
        if ((uint32_t)m->code <= pc && pc - (uint32_t)m->code < (uint32_t)m->codeSize) return m;
    return 0;
}

/* The stack of the trap: frames and variables are read only inside it. */
struct Stack {
    uint32_t low, high;
};

static int OnStack(const struct Stack *st, uint32_t adr, uint32_t size) {
    return st->low <= adr && adr < st->high && st->high - adr >= size;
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

/* " file.c:LINE" of code offset at, when the block knows it. */
static void WritePosition(Kernel_Module m, uint32_t at) {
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

/* "    name = value" for each variable of the procedure at ref. */
static void WriteVariables(int32_t ref, uint32_t fp, const struct Stack *st) {
    char mode, form, name[256];
    Kernel_Type desc;
    int32_t adr;
    for (;;) {
        Kernel_GetRefVar(&ref, &mode, &form, &desc, &adr, name);
        if (mode == 0) return;
        uint32_t size = SizeOfForm((uint8_t)form), at = fp + (uint32_t)adr;
        if (mode != 1 || size == 0) continue; /* by reference, or a form the report cannot show */
        ConWrite("    ");
        ConWrite(name);
        ConWrite(" = ");
        if (OnStack(st, at, size)) WriteValue((uint8_t)form, (const uint8_t *)at);
        else ConWrite("(not on the stack)");
        ConWriteLn();
    }
}

/* "Module.Procedure file.c:LINE  ", or "(Module)  " for an unloaded module;
   pc becomes relative to the module's code. A caller's pc is its return
   address, so its line is the line of the byte before, the call. *vars is
   the procedure's first variable entry, or 0. */
static void WriteProcedure(uint32_t *pc, int caller, int32_t *vars) {
    Kernel_Module m = ModuleOfCode(*pc);
    *vars = 0;
    if (!m) return;
    *pc -= (uint32_t)m->code;
    if (m->importers >= 0) {
        ConWrite(m->name);
        int32_t ref = m->refBlock, end;
        char name[256];
        do Kernel_GetRefProc(&ref, &end, name);
        while (end != 0 && (uint32_t)end <= *pc);
        if (end != 0) {
            ConWrite(".");
            ConWrite(name);
            *vars = ref;
        }
        WritePosition(m, caller && *pc > 0 ? *pc - 1 : *pc);
    } else {
        ConWrite("(");
        ConWrite(m->name);
        ConWrite(")");
    }
    ConWrite("  ");
}

void VT_CALL ShellTrapReport(void) {
    Kernel_cLockTrapInfo();
    int32_t err = Kernel_err;
    uint32_t val = (uint32_t)Kernel_val, pc = (uint32_t)Kernel_pc, fp = (uint32_t)Kernel_fp;
    struct Stack st = {(uint32_t)Kernel_sp, (uint32_t)Kernel_stack};
    Kernel_cUnlockTrapInfo();
    ConWrite("Trap: ");
    WriteMessage(err, val);
    ConWriteLn();
    int frames = maxFrames;
    do {
        int32_t vars;
        ConWrite("- ");
        WriteProcedure(&pc, frames < maxFrames, &vars);
        ConWrite("(pc=");
        ConWriteHex(pc, 8);
        ConWrite(", fp=");
        ConWriteHex(fp, 8);
        ConWrite(")");
        ConWriteLn();
        if (vars) WriteVariables(vars, fp, &st);
        if (OnStack(&st, fp, 8)) {
            pc = ((const uint32_t *)fp)[1];
            fp = ((const uint32_t *)fp)[0];
            --frames;
        } else {
            frames = 0;
        }
    } while (frames > 0);
}
