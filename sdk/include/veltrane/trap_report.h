/* The report of a trap, written once for the kernel's default viewer and
   for the viewers of modules (the shell's): the trap's message
   (veltrane/traps.h), then the chain of calls, innermost first, at most
   VT_REPORT_FRAMES frames, each on a line of its own:
     "- Module.Procedure  (pc=XXXXXXXX, fp=XXXXXXXX)"
   with pc relative to the module's code, "(Module)  " for an unloaded
   module and nothing before "(pc=" for code of no module. A caller's frame
   is followed only while both its words lie on the stack of the trap, so
   a broken chain ends the report and faults nothing. The writer's owner
   says where the text goes and may add to each frame. */
#ifndef VELTRANE_TRAP_REPORT_H
#define VELTRANE_TRAP_REPORT_H

#include <stdint.h>
#include "module.h"
#include "traps.h"

enum { VT_REPORT_FRAMES = 12 };

/* The trap as the thread recorded it. */
typedef struct {
    int32_t err;
    uint32_t val, pc, sp, fp, stack;
} VtTrapRecord;

/* The module whose code holds an address, as the report needs it. */
typedef struct {
    const char *name;
    uint32_t code;     /* the start of its code */
    int32_t importers; /* negative when it is unloaded */
    int32_t refBlock;
} VtCodeModule;

/* One frame of the chain, handed to the owner's additions. */
typedef struct {
    const VtTrapRecord *trap;
    const VtCodeModule *module; /* 0 for code of no module */
    uint32_t pc, fp;            /* pc relative to the module's code when there is one */
    int caller;                 /* 1 for a caller's frame, whose pc is a return address */
    int32_t variables;          /* the procedure's first variable entry in the reference block, or 0 */
} VtTrapFrame;

typedef struct VtTrapWriter VtTrapWriter;
struct VtTrapWriter {
    void (*write)(VtTrapWriter *w, const char *s);
    /* Ends the line written so far. */
    void (*line)(VtTrapWriter *w);
    /* The n lowest digits of x in base 10 or 16, upper-case: all or none. */
    void (*digits)(VtTrapWriter *w, uint32_t x, int n, uint32_t base);
    /* Fills *m for the module whose code holds adr; 0 when none does. */
    int (*module)(VtTrapWriter *w, uint32_t adr, VtCodeModule *m);
    void(VT_CALL *getRefProc)(int32_t *ref, int32_t *end, char *name);
    /* Each may be 0: after the procedure's name (before the two blanks),
       and at the end of the frame's line. */
    void (*afterProcedure)(VtTrapWriter *w, const VtTrapFrame *f);
    void (*afterFrame)(VtTrapWriter *w, const VtTrapFrame *f);
};

/* The n lowest digits of x in base, most significant first, and a 0. */
static inline void VtFormatDigits(char *to, uint32_t x, int n, uint32_t base) {
    to[n] = 0;
    for (int i = n - 1; i >= 0; --i, x /= base) to[i] = "0123456789ABCDEF"[x % base];
}

/* Whether size bytes at adr lie on the stack of the trap. */
static inline int VtOnTrapStack(const VtTrapRecord *t, uint32_t adr, uint32_t size) {
    return t->sp <= adr && adr < t->stack && t->stack - adr >= size;
}

static inline void VtWriteTrapMessage(VtTrapWriter *w, int32_t err, uint32_t val) {
    static const struct {
        int32_t number;
        const char *message;
        int digits;
        const char *end;
    } traps[] = {
#define VT_TRAP_MESSAGE(NAME, name, number, message, digits, end) {number, message, digits, end},
        VT_TRAPS(VT_TRAP_MESSAGE)
#undef VT_TRAP_MESSAGE
    };
    if (err < 0) {
        w->write(w, VT_TRAP_EXCEPTION_MESSAGE);
        w->digits(w, (uint32_t)-err, 2, 16);
        return;
    }
    for (unsigned i = 0; i < sizeof traps / sizeof traps[0]; ++i)
        if (traps[i].number == err && traps[i].message) {
            w->write(w, traps[i].message);
            if (traps[i].digits == 0) return;
            w->digits(w, val, traps[i].digits, 16);
            w->write(w, traps[i].end);
            return;
        }
    w->write(w, VT_TRAP_NUMBER_MESSAGE);
    w->digits(w, (uint32_t)err, 3, 10);
}

/* "Module.Procedure" and the owner's additions, or "(Module)"; then two blanks. */
static inline void VtWriteTrapProcedure(VtTrapWriter *w, VtTrapFrame *f) {
    const VtCodeModule *m = f->module;
    if (m->importers < 0) {
        w->write(w, "(");
        w->write(w, m->name);
        w->write(w, ")");
    } else {
        w->write(w, m->name);
        int32_t ref = m->refBlock, end;
        char name[256];
        do w->getRefProc(&ref, &end, name);
        while (end != 0 && (uint32_t)end <= f->pc);
        if (end != 0) {
            w->write(w, ".");
            w->write(w, name);
            f->variables = ref;
        }
        if (w->afterProcedure) w->afterProcedure(w, f);
    }
    w->write(w, "  ");
}

static inline void VtWriteTrapReport(VtTrapWriter *w, const VtTrapRecord *t) {
    VtWriteTrapMessage(w, t->err, t->val);
    uint32_t pc = t->pc, fp = t->fp;
    int frames = VT_REPORT_FRAMES;
    do {
        VtCodeModule m;
        VtTrapFrame f = {t, 0, pc, fp, frames < VT_REPORT_FRAMES, 0};
        w->line(w);
        w->write(w, "- ");
        if (w->module(w, pc, &m)) {
            f.module = &m;
            f.pc -= m.code;
            VtWriteTrapProcedure(w, &f);
        }
        w->write(w, "(pc=");
        w->digits(w, f.pc, 8, 16);
        w->write(w, ", fp=");
        w->digits(w, fp, 8, 16);
        w->write(w, ")");
        if (w->afterFrame) w->afterFrame(w, &f);
        if (VtOnTrapStack(t, fp, 8)) {
            const uint32_t *frame = (const uint32_t *)(uintptr_t)fp;
            pc = frame[1];
            fp = frame[0];
            --frames;
        } else {
            frames = 0;
        }
    } while (frames > 0);
}

#endif
