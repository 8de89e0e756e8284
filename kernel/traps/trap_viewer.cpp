#include "kernel/traps/trap_viewer.h"

#include "kernel/modules/code_owner.h"
#include "kernel/startup/message_box.h"
#include "kernel/meta/ref_block.h"
#include "kernel/locks/tls.h"

namespace vt::kernel {

namespace {

constexpr int maxReport = 1023;
constexpr int maxFrames = 12;

class Report {
public:
    void WriteString(const char* s) {
        while (*s && len_ < maxReport) buf_[len_++] = *s++;
    }
    // The n lowest digits of x in base (10 or 16), all or none.
    void WriteDigits(uint32_t x, int n, uint32_t base) {
        if (len_ + n > maxReport) return;
        for (int i = n - 1; i >= 0; --i, x /= base) buf_[len_ + i] = "0123456789ABCDEF"[x % base];
        len_ += n;
    }
    void WriteLn() {
        if (len_ < maxReport) buf_[len_++] = '\r';
    }
    const char* text() {
        buf_[len_] = 0;
        return buf_;
    }

private:
    char buf_[maxReport + 1];
    int len_ = 0;
};

struct Message {
    int err;
    const char* text;
};

constexpr Message messages[] = {
    {129, "invalid with"},           {130, "invalid case"},         {131, "function without return"},
    {132, "type guard"},             {133, "implied type guard"},   {134, "value out of range"},
    {135, "index out of range"},     {136, "string too long"},      {137, "stack overflow"},
    {138, "integer overflow"},       {139, "division by zero"},     {140, "infinite real result"},
    {141, "real underflow"},         {142, "real overflow"},        {143, "undefined real result"},
    {200, "keyboard interrupt"},
};

void WriteMessage(Report& r, const abi::TLS& t) {
    uint32_t val = static_cast<uint32_t>(t.val);
    auto address = [&](const char* text) {
        r.WriteString(text);
        r.WriteDigits(val, 8, 16);
        r.WriteString("]");
    };
    switch (t.err) {
        case 202: r.WriteString("illegal instruction:  "), r.WriteDigits(val, 4, 16); return;
        case 203: address("illegal memory read [ad = "); return;
        case 204: address("illegal memory write [ad = "); return;
        case 205: address("illegal execution [ad = "); return;
    }
    if (t.err < 0) {
        r.WriteString("exception #");
        r.WriteDigits(static_cast<uint32_t>(-t.err), 2, 16);
        return;
    }
    for (const Message& m : messages)
        if (m.err == t.err) return r.WriteString(m.text);
    r.WriteString("trap #");
    r.WriteDigits(static_cast<uint32_t>(t.err), 3, 10);
}

// "Module.Procedure  " or "(Module)  " for an unloaded module; pc becomes
// relative to the module's code.
void WriteProcedure(Report& r, uint32_t& pc) {
    Module* m = ModuleOfCode(pc);
    if (!m) return;
    pc -= m->code.value;
    if (m->importers >= 0) {
        r.WriteString(m->name);
        int32_t ref = static_cast<int32_t>(m->refBlock.value), end;
        abi::Name name;
        do Kernel_GetRefProc(&ref, &end, name);
        while (end != 0 && static_cast<uint32_t>(end) <= pc);
        if (end != 0) {
            r.WriteString(".");
            r.WriteString(name);
        }
    } else {
        r.WriteString("(");
        r.WriteString(m->name);
        r.WriteString(")");
    }
    r.WriteString("  ");
}

}  // namespace

void DefaultTrapViewer() {
    const abi::TLS& t = *CurrentTLS();
    Report r;
    WriteMessage(r, t);
    uint32_t pc = static_cast<uint32_t>(t.pc), fp = static_cast<uint32_t>(t.fp);
    uint32_t low = static_cast<uint32_t>(t.sp), high = static_cast<uint32_t>(t.stack);
    int frames = maxFrames;
    do {
        r.WriteLn();
        r.WriteString("- ");
        WriteProcedure(r, pc);
        r.WriteString("(pc=");
        r.WriteDigits(pc, 8, 16);
        r.WriteString(", fp=");
        r.WriteDigits(fp, 8, 16);
        r.WriteString(")");
        // Both words of the frame must lie on the stack of the trap.
        if (low <= fp && fp < high && high - fp >= 8) {
            pc = reinterpret_cast<const uint32_t*>(fp)[1];
            fp = reinterpret_cast<const uint32_t*>(fp)[0];
            --frames;
        } else {
            frames = 0;
        }
    } while (frames > 0);
    ShowMessageBox(nullptr, r.text(), "Veltrane", MB_OK);
}

}  // namespace vt::kernel
