/*
 * Formats the calling thread's last trap into a fixed buffer on the stack and shows it in a
 * message box. DefaultTrapViewer copies the trap's fields out of the thread record, which must
 * exist by then, and passes them to VtWriteTrapReport together with a Report. The base of Report
 * is a table of function pointers, through which text is appended and code addresses are matched
 * to modules.
 */
#include "kernel/traps/trap_viewer.h"

#include "include/veltrane/trap_report.h"
#include "kernel/locks/tls.h"
#include "kernel/meta/ref_block.h"
#include "kernel/modules/code_owner.h"
#include "kernel/messages/message_box.h"

namespace vt::kernel {

namespace {

constexpr int maxReport = 1023;

// The report in a buffer of maxReport characters and a 0; lines end in a
// carriage return, the first line has none before it.
class Report : public VtTrapWriter {
public:
    // The base is filled by position, so the order here must match the members of VtTrapWriter.
    Report() : VtTrapWriter{Write, Line, Digits, ModuleAt, Kernel_GetRefProc, nullptr, nullptr} {}
    const char* text() {
        // The appenders keep len_ at or below maxReport, so the 0 lands at index 1023 at the
        // latest.
        buf_[len_] = 0;
        return buf_;
    }

private:
    // The downcast holds because the writer passed in is the base part of a Report.
    static Report& Of(VtTrapWriter* w) { return *static_cast<Report*>(w); }
    static void Write(VtTrapWriter* w, const char* s) {
        Report& r = Of(w);
        while (*s && r.len_ < maxReport) r.buf_[r.len_++] = *s++;
    }
    static void Line(VtTrapWriter* w) {
        Report& r = Of(w);
        if (r.len_ < maxReport) r.buf_[r.len_++] = '\r';
    }
    static void Digits(VtTrapWriter* w, uint32_t x, int n, uint32_t base) {
        Report& r = Of(w);
        // A number that does not fit is dropped whole, not cut: at length 1018, eight digits would
        // reach 1026, whereas Write would still store five characters.
        if (r.len_ + n > maxReport) return;
        VtFormatDigits(r.buf_ + r.len_, x, n, base);
        r.len_ += n;
    }
    static int ModuleAt(VtTrapWriter*, uint32_t adr, VtCodeModule* m) {
        const abi::Module* mod = ModuleOfCode(adr);
        if (!mod) return 0;
        *m = {mod->name, mod->code.value, mod->importers, static_cast<int32_t>(mod->refBlock.value)};
        return 1;
    }

    char buf_[maxReport + 1];
    int len_ = 0;
};

}  // namespace

void DefaultTrapViewer() {
    const abi::TLS& t = *CurrentTLS();
    VtTrapRecord trap = {t.err,
                         static_cast<uint32_t>(t.val),
                         static_cast<uint32_t>(t.pc),
                         static_cast<uint32_t>(t.sp),
                         static_cast<uint32_t>(t.fp),
                         static_cast<uint32_t>(t.stack)};
    Report r;
    VtWriteTrapReport(&r, &trap);
    ShowMessageBox(nullptr, r.text(), "Veltrane", MB_OK);
}

}  // namespace vt::kernel
