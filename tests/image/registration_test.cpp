// Registration, lookup and unloading of modules that a loader has built,
// and the loader hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KernelTests_decl.h"
#include "kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/modules/module_list.h"
#include "tests/support/kernel_thread.h"
#include "kernel/locks/tls.h"

namespace vt::kernel {

namespace {

// A descriptor as a loader builds it, with its import table, pointer table
// (one traced global) and the global itself.
struct BuiltModule {
    // Value-initialised, so a field the constructor does not set is zero. The descriptor holds
    // addresses of its neighbours in this struct, so a BuiltModule must stay where it was built
    // and not be copied.
    Module desc{};
    // A test may pass at most three imports, since the constructor stores them without checking a
    // bound.
    abi::Adr<Module> imports[3]{};
    // Offsets count from varOrigin, which the constructor points at global, so offset 0 is global
    // itself. The count given with the table is 1 and leaves out the closing -1.
    int32_t pointerOffsets[2] = {0, -1};
    uint32_t global = 0;
    int bodyRuns = 0;
    int termRuns = 0;

    // Leaves current pointing at the module built last. A test that builds two before registering
    // the first depends on Register and Unload to set current again, or the run would be counted
    // in the wrong module.
    BuiltModule(const char* name, std::initializer_list<Module*> imported = {}, uint32_t flags = 0) {
        std::strcpy(desc.name, name);
        desc.flags = abi::moduleFlag::compilerOptions | flags;
        desc.importers = 5;  // whatever the loader left: registration sets 0
        // A null entry takes a slot and is counted: {&a, nullptr, &b} gives an importCount of 3.
        for (Module* m : imported) imports[desc.importCount++].set(m);
        desc.importTable.value = reinterpret_cast<uint32_t>(imports);
        desc.pointerTable.value = reinterpret_cast<uint32_t>(pointerOffsets);
        desc.pointerCount = 1;
        desc.varOrigin = reinterpret_cast<uint32_t>(&global);
        // Not zero, so that a test can tell a cleared global from an untouched one.
        global = 0xABCD;
        desc.code.value = reinterpret_cast<uint32_t>(&Body);
        desc.term = reinterpret_cast<uint32_t>(&Term);
        current = this;
    }

    // Bodies and terminators are parameterless, as compiled ones: they find
    // their module through the one being registered or unloaded.
    static BuiltModule* current;
    static void __stdcall Body() { ++current->bodyRuns; }
    static void __stdcall Term() { ++current->termRuns; }
};
BuiltModule* BuiltModule::current;

// The length takes in the terminating zero, so "RegA" is passed as 5.
Module* LoadedNamed(const char* name) { return Kernel_ThisLoadedMod(name, static_cast<int32_t>(std::strlen(name) + 1)); }

// Fetches the calling thread's last loader result and keeps just the code. The three texts go into
// buffers that are dropped.
int32_t LoaderRes() {
    int32_t res;
    char16_t a[256], b[256], c[256];
    Kernel_GetLoaderResult(&res, a, 256, b, 256, c, 256);
    return res;
}

// Makes m current first, so that a terminator run by the unload is counted in m.
void Unload(BuiltModule& m) {
    BuiltModule::current = &m;
    Kernel_UnloadMod(&m.desc);
}

// Registers into the real list and puts the list and the hook back afterwards.
class Registration : public ::testing::Test {
protected:
    // Clears the hook after saving it, so that Kernel_ThisMod is a plain lookup unless a test sets
    // a hook of its own.
    void SetUp() override {
        head_ = Kernel_modList;
        loader_ = Kernel_loader;
        Kernel_SetLoaderHook(nullptr);
    }
    // Runs after the test's local modules are gone, while the list still starts at one of them.
    // Putting the saved head back drops them without reading them, and the module lock keeps other
    // users of the list out meanwhile.
    void TearDown() override {
        EnterModCS();
        Kernel_modList = head_;
        Kernel_loader = loader_;
        LeaveModCS();
    }
    // The body may run inside Kernel_RegisterMod, so current has to be set before the call.
    void Register(BuiltModule& m) {
        BuiltModule::current = &m;
        Kernel_RegisterMod(&m.desc);
    }

private:
    Module* head_;
    LoaderHook loader_;
};

}  // namespace

// The constructor sets neither dynamic nor initDone and leaves importers at 5, so the values
// expected here come from registration.
TEST_F(Registration, PutsTheModuleAtTheHeadAndRunsItsBodyOnce) {
    Module* head = Kernel_modList;
    BuiltModule a("RegA");
    Register(a);
    EXPECT_EQ(Kernel_modList, &a.desc);
    EXPECT_EQ(a.desc.next.get(), head);
    EXPECT_EQ(a.bodyRuns, 1);
    EXPECT_EQ(a.desc.importers, 0);
    EXPECT_EQ(a.desc.flags & (abi::moduleFlag::dynamic | abi::moduleFlag::initDone),
              abi::moduleFlag::dynamic | abi::moduleFlag::initDone);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(a.desc.loaded.year, now.wYear);
    EXPECT_GE(a.desc.loaded.month, 1);
    EXPECT_GE(a.desc.loaded.day, 1);
    EXPECT_EQ(modCScount, 0) << "the module lock is left after the body";

    // With initDone set beforehand, neither the registration nor the later lookup runs the body.
    BuiltModule ranItself("RegRanItself", {}, abi::moduleFlag::initDone);
    Register(ranItself);
    EXPECT_EQ(ranItself.bodyRuns, 0) << "a loader that ran the body itself";
    EXPECT_EQ(LoadedNamed("RegRanItself"), &ranItself.desc);
    EXPECT_EQ(ranItself.bodyRuns, 0);
}

TEST_F(Registration, LookupFindsRegisteredNamesExactly) {
    BuiltModule a("RegA");
    Register(a);
    EXPECT_EQ(LoadedNamed("RegA"), &a.desc);
    EXPECT_EQ(LoaderRes(), vt::decl::Kernel::done);
    // Four characters of "RegAx" are passed and no zero is among them, so the comparison has to
    // stop at the given length and see "RegA".
    EXPECT_EQ(Kernel_ThisLoadedMod("RegAx", 4), &a.desc) << "the name ends with the array";
    EXPECT_EQ(LoadedNamed("rega"), nullptr);
    EXPECT_EQ(LoaderRes(), vt::decl::Kernel::moduleNotFound);
    EXPECT_EQ(LoadedNamed("Reg"), nullptr);
    EXPECT_EQ(Kernel_ThisMod(u"RegA", 5), &a.desc) << "without a loader: a lookup";
    // A length of 6 leaves out the terminating zero, and the name is still found.
    EXPECT_EQ(Kernel_ThisMod(u"Kernel", 6), &Kernel_desc);
}

TEST_F(Registration, ImportsAreCountedAndADllEntryChangesNothing) {
    BuiltModule a("RegA"), b("RegB");
    Register(a);
    Register(b);
    // Taken as a base, since other modules in the process may already import Kernel. The null
    // entry in c's table must not be counted here or anywhere else.
    int32_t kernelImporters = Kernel_desc.importers;
    BuiltModule c("RegC", {&a.desc, nullptr, &b.desc});
    Register(c);
    EXPECT_EQ(a.desc.importers, 1);
    EXPECT_EQ(b.desc.importers, 1);
    EXPECT_EQ(Kernel_desc.importers, kernelImporters);
    Unload(c);
    EXPECT_EQ(a.desc.importers, 0);
    EXPECT_EQ(b.desc.importers, 0);
}

// A refused unload leaves all of a as it was: count, terminator, global and lookup. Once b is
// unloaded it gives back its import, a's count falls from 1 to 0, and a can go too. A count of -1
// marks an unloaded module.
TEST_F(Registration, UnloadIsRefusedWhileImportedAndAllowedAfter) {
    BuiltModule a("RegA");
    Register(a);
    BuiltModule b("RegB", {&a.desc});
    Register(b);
    Unload(a);
    EXPECT_EQ(a.desc.importers, 1);
    EXPECT_EQ(a.termRuns, 0);
    EXPECT_EQ(a.global, 0xABCDu);
    EXPECT_EQ(LoadedNamed("RegA"), &a.desc);

    Unload(b);
    EXPECT_EQ(b.desc.importers, -1);
    EXPECT_EQ(b.termRuns, 1);
    EXPECT_EQ(b.desc.term, 0u);
    EXPECT_EQ(b.global, 0u) << "its traced globals are cleared";
    EXPECT_EQ(a.desc.importers, 0);
    EXPECT_EQ(modCScount, 0);

    // If b's import were given back twice, a's count would fall from 0 to -1, the mark of an
    // unloaded module.
    Unload(b);
    EXPECT_EQ(a.desc.importers, 0) << "a second unload changes no count";
    EXPECT_EQ(b.termRuns, 1);

    Unload(a);
    EXPECT_EQ(a.desc.importers, -1);
    EXPECT_EQ(a.termRuns, 1);
    EXPECT_EQ(Kernel_modList, &b.desc) << "unloaded modules stay in the list";
}

TEST_F(Registration, UnloadIsRefusedWhileATaskOfTheModuleRuns) {
    BuiltModule a("RegA");
    Register(a);
    // The thread is tied to a's descriptor. It holds the module although importers is 0, so the
    // count alone does not decide whether an unload goes ahead.
    KernelThread task(&a.desc);
    Unload(a);
    EXPECT_EQ(a.desc.importers, 0);
    EXPECT_EQ(a.termRuns, 0);
    task.Finish();
    Unload(a);
    EXPECT_EQ(a.desc.importers, -1) << "a task that has ended does not hold its module";
}

// The unloaded descriptor is still in the list, so lookup has to pass over it by its state and not
// just compare names.
TEST_F(Registration, ANameIsRegisteredAgainAfterItsModuleWasUnloaded) {
    BuiltModule first("RegA");
    Register(first);
    Unload(first);
    EXPECT_EQ(LoadedNamed("RegA"), nullptr);
    EXPECT_EQ(LoaderRes(), vt::decl::Kernel::moduleNotFound);
    EXPECT_EQ(Kernel_ThisMod(u"RegA", 5), nullptr);

    BuiltModule second("RegA");
    Register(second);
    EXPECT_EQ(LoadedNamed("RegA"), &second.desc);
    EXPECT_EQ(second.desc.next.get(), &first.desc) << "the old descriptor stays behind it";
}

// Registering with initDone set keeps the body from running, and clearing the flag afterwards
// gives a listed module that is not yet initialised. The lookup must then run the body before it
// returns the module.
TEST_F(Registration, LookupInitialisesAModuleWhoseBodyHasNotRun) {
    BuiltModule a("RegA", {}, abi::moduleFlag::initDone);
    Register(a);
    a.desc.flags &= ~abi::moduleFlag::initDone;
    EXPECT_EQ(LoadedNamed("RegA"), &a.desc);
    EXPECT_EQ(a.bodyRuns, 1);
    EXPECT_TRUE(a.desc.flags & abi::moduleFlag::initDone);
}

TEST(LoaderResult, AThreadThatNeverLookedUpAModuleHasAnEmptyResult) {
    // The start values are all different from the expected zeros, so a call that wrote nothing
    // would fail the test.
    struct Seen {
        int32_t res = -1;
        char16_t importing[4] = u"x", imported[4] = u"x", object[4] = u"x";
    } seen;
    // The result is kept per thread, and this thread may hold one from an earlier test, so a new
    // thread is asked.
    KernelThread fresh;
    fresh.Run([](void* p) {
        auto* s = static_cast<Seen*>(p);
        Kernel_GetLoaderResult(&s->res, s->importing, 4, s->imported, 4, s->object, 4);
    }, &seen);
    EXPECT_EQ(seen.res, 0);
    EXPECT_EQ(seen.importing[0], 0);
    EXPECT_EQ(seen.imported[0], 0);
    EXPECT_EQ(seen.object[0], 0);
}

// The hook of module KernelTests (kernel_tests_body.cpp).
extern "C" char hookAskedFor[256];
// What the hook is to return, set by the test before it calls Kernel_ThisMod.
extern "C" Module* hookAnswer;
extern "C" Module* __stdcall KernelTests_TestHook_ThisMod(abi::LoaderResult*, const char*, int32_t);

TEST(LoaderHookType, DescriptorsAsCompiledCodeSeesThem) {
    const abi::RecordType& hook = Kernel_Hook_desc;
    const abi::RecordType& loaderHook = Kernel_LoaderHook_rec_desc;
    const abi::RecordType& testHook = KernelTests_TestHook_rec_desc;
    EXPECT_EQ(hook.size, 0);
    EXPECT_EQ(loaderHook.size, 1540);
    EXPECT_EQ(abi::typeLevel(loaderHook.id), 1u);
    EXPECT_EQ(loaderHook.base[0].get(), &hook);
    // A type's base table is indexed by extension level and holds the type itself at its own
    // level: hook at 0, loaderHook at 1, testHook at 2.
    EXPECT_EQ(loaderHook.base[1].get(), &loaderHook);
    EXPECT_EQ(testHook.base[1].get(), &loaderHook);
    EXPECT_EQ(testHook.base[2].get(), &testHook);
    EXPECT_EQ(Kernel_LoaderHook_desc.recordType.get(), &loaderHook);

    EXPECT_EQ(abi::methodSlot(&hook, 0), 0u) << "no finalizer";
    // Slot 0 is the finalizer and methods start at 1. The end mark follows the last method, so it
    // is in slot 1 for a type without methods and in slot 2 for one with a single method.
    EXPECT_EQ(static_cast<int32_t>(abi::methodSlot(&hook, 1)), abi::methodTableEnd);
    EXPECT_EQ(abi::methodSlot(&loaderHook, 0), 0u);
    EXPECT_EQ(abi::methodSlot(&loaderHook, vt::decl::Kernel::LoaderHook_rec_ThisMod_slot), 0u) << "abstract";
    EXPECT_EQ(static_cast<int32_t>(abi::methodSlot(&loaderHook, 2)), abi::methodTableEnd);
    // The extension fills the slot that is 0 in its abstract base.
    EXPECT_EQ(abi::methodSlot(&testHook, 1), reinterpret_cast<uint32_t>(&KernelTests_TestHook_ThisMod));
}

namespace {

// The type descriptor's address stands directly before the fields, and the hook is passed as the
// address of the fields, so the type is found from the word in front of the record.
struct {
    const void* tag = &KernelTests_TestHook_rec_desc;
    abi::LoaderResult fields{};
} testHook;

}  // namespace

TEST_F(Registration, ThisModAsksTheHookAndKeepsItsResultPerThread) {
    Kernel_SetLoaderHook(&testHook.fields);
    EXPECT_EQ(Kernel_loader, &testHook.fields);

    hookAnswer = nullptr;
    // U+0141 has the low byte 0x41, which is A, so the hook is asked for "SubAName". The length of
    // 8 leaves out the terminating zero.
    Module* m = Kernel_ThisMod(u"Sub\u0141Name", 8);  // only the low byte of each character travels
    EXPECT_EQ(m, nullptr);
    EXPECT_STREQ(hookAskedFor, "SubAName");
    int32_t res;
    char16_t importing[256], imported[256], object[256];
    Kernel_GetLoaderResult(&res, importing, 256, imported, 256, object, 256);
    EXPECT_EQ(res, vt::decl::Kernel::objNotFound);
    EXPECT_EQ(std::u16string(importing), u"SubAName");
    EXPECT_EQ(std::u16string(imported), u"Files.Missing");
    EXPECT_EQ(std::u16string(object), u"");

    hookAnswer = &Kernel_desc;
    // The same hook now answers with a module, and the result of the failed call before must give
    // way to done.
    EXPECT_EQ(Kernel_ThisMod(u"Kernel", 6), &Kernel_desc);
    EXPECT_EQ(LoaderRes(), vt::decl::Kernel::done);
    EXPECT_EQ(modCScount, 0);
}

}  // namespace vt::kernel
