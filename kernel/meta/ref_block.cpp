/*
 * Decodes a module's reference block by moving a cursor over it. The small readers take one byte,
 * number or name and leave the cursor just behind it. Kernel_GetRefProc and Kernel_GetRefVar use
 * them to step from entry to entry, with the caller keeping the cursor between calls, while
 * Kernel_SourcePos runs abi::sourcePos over a cursor of its own.
 */
#include "kernel/meta/ref_block.h"

#include "abi/compressed.h"
#include "abi/refblock.h"
#include "abi/type.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

uint8_t Peek(int32_t ref) { return *reinterpret_cast<const uint8_t*>(ref); }

bool IsPosition(uint8_t ch) { return ch != abi::ref::end && ch < abi::ref::procedure; }

// Past one variable entry: mode, form, the descriptor of a structured form, offset, name.
void SkipVariable(int32_t& ref, char* name) {
    uint8_t ch;
    RefCh(ref, ch);
    RefCh(ref, ch);
    // Four descriptor bytes follow a structured form only; left in place, they would be read as
    // the offset.
    if (ch == abi::basicStructured) ref += 4;
    int32_t offset;
    RefNum(ref, offset);
    RefName(ref, name);
}

}  // namespace

void RefCh(int32_t& ref, uint8_t& ch) {
    ch = Peek(ref);
    ++ref;
}

void RefNum(int32_t& ref, int32_t& x) {
    x = abi::readCompressed([&ref] {
        uint8_t ch;
        RefCh(ref, ch);
        return ch;
    });
}

void RefName(int32_t& ref, char* n) {
    int i = 0;
    uint8_t ch;
    RefCh(ref, ch);
    while (ch != 0) {
        // The last element is kept for the terminator: with nameLen 256, 255 characters fill 0 to
        // 254 and a further one traps.
        if (i >= abi::nameLen - 1) Trap<trap::indexOutOfRange>();
        n[i++] = static_cast<char>(ch);
        RefCh(ref, ch);
    }
    n[i] = 0;
}

// Skips variables left unread, then positions, to reach the next procedure. The skipped entries
// are decoded into name and adr, so neither means anything until the call returns. If no procedure
// follows, adr is 0 and the cursor stays on the byte that stopped it.
extern "C" void __stdcall Kernel_GetRefProc(int32_t* ref, int32_t* adr, char* name) {
    uint8_t ch = Peek(*ref);
    while (ch >= abi::ref::valueVariable) {
        SkipVariable(*ref, name);
        ch = Peek(*ref);
    }
    while (IsPosition(ch)) {
        ++*ref;
        RefNum(*ref, *adr);
        ch = Peek(*ref);
    }
    if (ch == abi::ref::procedure) {
        ++*ref;
        RefNum(*ref, *adr);
        RefName(*ref, name);
    } else {
        *adr = 0;
    }
}

// On a byte that starts no variable the cursor does not move and name is left alone, so a loop
// over variables can end on mode 0 and pass the same cursor to Kernel_GetRefProc.
extern "C" void __stdcall Kernel_GetRefVar(int32_t* ref, char* modeByte, char* formByte, abi::Type** desc, int32_t* adr,
                                           char* name) {
    auto* mode = reinterpret_cast<uint8_t*>(modeByte);
    auto* form = reinterpret_cast<uint8_t*>(formByte);
    *mode = Peek(*ref);
    *desc = nullptr;
    if (*mode >= abi::ref::valueVariable) {
        *mode = static_cast<uint8_t>(*mode - abi::ref::procedure);
        ++*ref;
        RefCh(*ref, *form);
        if (*form == abi::basicStructured) {
            *desc = *reinterpret_cast<abi::Type* const*>(*ref);
            *ref += 4;
            *form = static_cast<uint8_t>(abi::basicStructured + ((*desc)->id & 3));
        }
        RefNum(*ref, *adr);
        RefName(*ref, name);
    } else {
        *mode = 0;
        *form = 0;
        *adr = 0;
    }
}

extern "C" int32_t __stdcall Kernel_SourcePos(Module* mod, int32_t codePos) {
    struct {
        int32_t ref;
        uint8_t Peek() const { return vt::kernel::Peek(ref); }
        uint8_t Next() {
            uint8_t ch;
            RefCh(ref, ch);
            return ch;
        }
        void SkipName() {
            abi::Name name;
            RefName(ref, name);
        }
    } block{static_cast<int32_t>(mod->refBlock.value)};
    return abi::sourcePos(block, codePos);
}

}  // namespace vt::kernel
