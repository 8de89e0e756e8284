/* The shell's trap viewer: the report of a trap written to the console,
   the message first and then the chain of calls, innermost first, one
   line a frame "- Module.Procedure  (pc=..., fp=...)", pc relative to the
   module's code. The trap is read from the exported trap variables under
   cLockTrapInfo; the frames are read only while they lie on the stack of
   the trap. */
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

/* "Module.Procedure  ", or "(Module)  " for an unloaded module; pc becomes
   relative to the module's code. */
static void WriteProcedure(uint32_t *pc) {
    Kernel_Module m = ModuleOfCode(*pc);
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
        }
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
    uint32_t low = (uint32_t)Kernel_sp, high = (uint32_t)Kernel_stack;
    Kernel_cUnlockTrapInfo();
    ConWrite("Trap: ");
    WriteMessage(err, val);
    ConWriteLn();
    int frames = maxFrames;
    do {
        ConWrite("- ");
        WriteProcedure(&pc);
        ConWrite("(pc=");
        ConWriteHex(pc, 8);
        ConWrite(", fp=");
        ConWriteHex(fp, 8);
        ConWrite(")");
        ConWriteLn();
        if (low <= fp && fp < high && high - fp >= 8) {
            pc = ((const uint32_t *)fp)[1];
            fp = ((const uint32_t *)fp)[0];
            --frames;
        } else {
            frames = 0;
        }
    } while (frames > 0);
}
