#include "kernel/modules/module_list.h"

#include "kernel/heap/heap.h"
#include "kernel/locks/c_locks.h"
#include "kernel/locks/lock_order.h"
#include "kernel/heap/heap_records.h"
#include "kernel/locks/locks.h"
#include "kernel/modules/kept_modules.h"
#include "kernel/open_array.h"
#include "kernel/objects/record_tag.h"
#include "kernel/tasks/task_table.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

namespace decl = vt::decl::Kernel;
static_assert(decl::LoaderHook_rec_size == sizeof(abi::LoaderResult));
static_assert(decl::LoaderHook_rec_res == offsetof(abi::LoaderResult, res));
static_assert(decl::LoaderHook_rec_importing == offsetof(abi::LoaderResult, importing));
static_assert(decl::LoaderHook_rec_imported == offsetof(abi::LoaderResult, imported));
static_assert(decl::LoaderHook_rec_object == offsetof(abi::LoaderResult, object));

extern "C" {
extern "C" { LoaderHook Kernel_loader; }
}

namespace {

using ThisModMethod = Module*(__stdcall*)(LoaderHook self, const char* name, int32_t nameLength);

ThisModMethod ThisModOf(LoaderHook h) {
    return reinterpret_cast<ThisModMethod>(RecordMethod(h, decl::LoaderHook_rec_ThisMod_slot));
}

// A registered module's name equals the byte string name[0..length), which
// ends at its first 0 or at the end of the array.
bool NameIs(const Module* m, const char* name, int32_t length) {
    for (int32_t i = 0; i < abi::nameLen; ++i) {
        char c = i < length ? name[i] : 0;
        if (m->name[i] != c) return false;
        if (c == 0) return true;
    }
    return false;
}

// Holds tasksCS while it looks; the nested test of UnloadMod.
bool CheckTasks(const Module* mod) {
    Enter(tasksCS);
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next)
            if (t->mod == mod && WaitForSingleObject(reinterpret_cast<HANDLE>(t->id), 0) == WAIT_TIMEOUT) {
                Leave(tasksCS);
                return true;
            }
    Leave(tasksCS);
    return false;
}

bool InList(const Module* mod) {
    for (const Module* m = Kernel_modList; m; m = m->next.get())
        if (m == mod) return true;
    return false;
}

bool Unloadable(const Module* mod) { return mod->importers == 0 && !CheckTasks(mod); }

void CopyName(char16_t* dst, int32_t length, const char16_t (&src)[abi::nameLen]) {
    CopyString(OpenArray<char16_t>{dst, length}, OpenArray<const char16_t>{src, abi::nameLen});
}

bool OwnsModuleCS() { return moduleCS.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())); }

// Levels of moduleCS that the thread holds as the c-lock cLockModList.
int32_t ModListCLockLevels() {
    const abi::TLS* t = CurrentTLS();
    return t && t->lockCount > 0 && t->lockProc == reinterpret_cast<uint32_t>(&Kernel_cUnlockModList) ? t->lockCount : 0;
}

// The only way the module list's procedures take moduleCS: the lock and a
// frame on the exception chain, for as long as the procedure may run client
// code while it holds the lock (a load, a module body, a terminator, the
// Release of an interface global). A trap there that continues the thread
// at a Try, an interface method or the main loop outside goes through the
// global unwind, which calls this frame's handler: it gives back the levels
// of moduleCS taken since the frame was made, so that the next load or
// collection from any thread does not wait for ever. The levels of the
// c-lock cLockModList taken meanwhile stay: the trap handler releases those
// itself.
class ModuleLock {
public:
    ModuleLock() : level_(OwnsModuleCS() ? modCScount : 0), cLockLevels_(ModListCLockLevels()) {
        reg_.prev = CurrentExceptionChain();
        reg_.handler = reinterpret_cast<void*>(&Unwound);
        SetExceptionChain(&reg_);
        EnterModCS();
    }
    ~ModuleLock() {
        if (held_) GiveBack();
        SetExceptionChain(reg_.prev);
    }
    // Before a trap of the procedure's own, which leaves its lock first.
    void Leave() {
        LeaveModCS();
        held_ = false;
    }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

private:
    // Leaves the levels above those it found, as far as the thread still
    // owns them: a body that called Start has given back every level of
    // its loading, and so has a trap's handler the module code's.
    void GiveBack() const {
        int32_t keep = level_ + (ModListCLockLevels() - cLockLevels_);
        while (modCScount > keep && OwnsModuleCS()) LeaveModCS();
    }

    static EXCEPTION_DISPOSITION __cdecl Unwound(EXCEPTION_RECORD* rec, void* frame, CONTEXT*, void*) {
        if (rec->ExceptionFlags & EXCEPTION_UNWINDING) static_cast<const ModuleLock*>(frame)->GiveBack();
        return ExceptionContinueSearch;
    }

    ExceptionRegistration reg_;  // first: the handler finds the frame at the registration's address
    int32_t level_;
    int32_t cLockLevels_;
    bool held_ = true;
};

void __stdcall CallTerminator(int32_t term, int32_t, int32_t) { reinterpret_cast<Command>(term)(); }

}  // namespace

// A hook whose type leaves ThisMod abstract is refused: it could not be called.
extern "C" void __stdcall Kernel_SetLoaderHook(LoaderHook h) {
    if (h && !ThisModOf(h)) Trap<trap::badArgument>();
    EnterModCS();
    Kernel_loader = h;
    LeaveModCS();
}

extern "C" Module* __stdcall Kernel_ThisLoadedMod(const char* name, int32_t nameLength) {
    abi::LoaderResult& result = ThreadRecord().loaderResult;
    ModuleLock lock;
    result.res = decl::done;
    result.importing[0] = result.imported[0] = result.object[0] = 0;
    Module* m = Kernel_modList;
    while (m && (m->importers < 0 || !NameIs(m, name, nameLength))) m = m->next.get();
    if (!m) result.res = decl::moduleNotFound;
    else if (!(m->flags & abi::moduleFlag::initDone)) InitModule(m);
    return m;
}

extern "C" Module* __stdcall Kernel_ThisMod(const char16_t* name, int32_t nameLength) {
    abi::Name bytes;
    for (int32_t i = 0;; ++i) {
        if (i == abi::nameLen) Trap<trap::stringTooLong>();
        bytes[i] = static_cast<char>(i < nameLength ? name[i] : 0);
        if (bytes[i] == 0) break;
    }
    abi::LoaderResult& result = ThreadRecord().loaderResult;
    ModuleLock lock;
    Module* m;
    if (!Kernel_loader) {
        m = Kernel_ThisLoadedMod(bytes, abi::nameLen);
    } else {
        m = ThisModOf(Kernel_loader)(Kernel_loader, bytes, abi::nameLen);
        result = *Kernel_loader;
    }
    return m;
}

extern "C" void __stdcall Kernel_LoadMod(const char16_t* name, int32_t nameLength) { Kernel_ThisMod(name, nameLength); }

extern "C" void __stdcall Kernel_GetLoaderResult(int32_t* res, char16_t* importing, int32_t importingLength, char16_t* imported,
                                                 int32_t importedLength, char16_t* object, int32_t objectLength) {
    const abi::LoaderResult& result = ThreadRecord().loaderResult;
    *res = result.res;
    CopyName(importing, importingLength, result.importing);
    CopyName(imported, importedLength, result.imported);
    CopyName(object, objectLength, result.object);
}

// A descriptor that is already in the list is refused: putting it in front
// again would close the list into a ring that every lookup walks forever.
// So is a kept one: its module block is gone, and its blocks may go back.
extern "C" void __stdcall Kernel_RegisterMod(Module* mod) {
    if (!mod) Trap<trap::badArgument>();
    ModuleLock lock;
    if (InList(mod) || IsKept(mod)) {
        lock.Leave();
        Trap<trap::badArgument>();
    }
    // Readers that walk the list without the lock see a well-formed list at every step.
    mod->next.set(Kernel_modList);
    asm volatile("" ::: "memory");
    Kernel_modList = mod;
    mod->importers = 0;
    mod->flags |= abi::moduleFlag::dynamic;
    for (int32_t i = 0; i < mod->importCount; ++i)
        if (Module* imported = mod->importTable.get()[i].get()) ++imported->importers;
    SYSTEMTIME now;
    GetLocalTime(&now);
    mod->loaded = {static_cast<int16_t>(now.wYear),   static_cast<int16_t>(now.wMonth),  static_cast<int16_t>(now.wDay),
                   static_cast<int16_t>(now.wHour), static_cast<int16_t>(now.wMinute), static_cast<int16_t>(now.wSecond)};
    if (!(mod->flags & abi::moduleFlag::initDone)) InitModule(mod);
}

// Client code run during kernel work: a terminator that traps is reported
// and the caller's work goes on.
void RunTerminator(Module* mod) {
    uint32_t term = mod->term;
    mod->term = 0;
    if (term) Kernel_Try(CallTerminator, static_cast<int32_t>(term), 0, 0);
}

// The test is made again once moduleCS is held, so that of two threads
// unloading the same module only one does. The globals are given up and the
// heap collected while the module's code and data are still in place: a
// finalizer or an interface's Release may run code of the module.
extern "C" void __stdcall Kernel_UnloadMod(Module* mod) {
    if (!Unloadable(mod)) return;
    ModuleLock lock;
    if (!Unloadable(mod)) return;
    RunTerminator(mod);
    const int32_t* offsets = mod->pointerTable.get();
    for (int32_t i = 0; i < mod->pointerCount; ++i) *reinterpret_cast<uint32_t*>(mod->varOrigin + offsets[i]) = 0;
    ReleaseIPtrs(mod);
    Collect();
    for (int32_t i = 0; i < mod->importCount; ++i)
        if (Module* imported = mod->importTable.get()[i].get()) --imported->importers;
    mod->importers = -1;
    // The descriptor block, with the module's type descriptors, stays.
    uint32_t from = mod->refBlock.value, to = mod->data.value + static_cast<uint32_t>(mod->dataSize);
    if ((mod->flags & abi::moduleFlag::dynamic) && !KeepUnloaded(mod) && to > from)
        Kernel_InvalModMem(static_cast<int32_t>(to - from), static_cast<int32_t>(from));
    ReclaimUnreached();
}

}  // namespace vt::kernel
