// Unloading a module gives up its globals while its code and data are still
// in place, and then decommits the memory of a loaded module.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "heap_fixture.h"
#include "kernel/modules/module_list.h"

namespace vt::kernel {

namespace {

// A module laid out as the loader lays it out in the two areas of
// AllocModMem: the descriptor and its pointer table (one traced global,
// then one interface-pointer global) in the descriptor area; reference
// block, code and data in the module area, one page each.
class PlacedModule {
public:
    static constexpr int32_t descSize = 4096, page = 4096, modSize = 3 * page;

    PlacedModule(const char* name, InterfaceRec* iface) {
        Kernel_AllocModMem(descSize, modSize, &descAdr_, &modAdr_);
        if (!descAdr_) return;
        desc_ = new (reinterpret_cast<void*>(descAdr_)) Module{};
        auto* table = reinterpret_cast<int32_t*>(descAdr_ + static_cast<int32_t>(sizeof(Module)));
        table[0] = 0;
        table[1] = 4;
        table[2] = -1;
        std::strcpy(desc_->name, name);
        desc_->flags = abi::moduleFlag::compilerOptions | abi::moduleFlag::initDone | abi::moduleFlag::globalIPtrs;
        desc_->pointerCount = 1;
        desc_->pointerTable.value = reinterpret_cast<uint32_t>(table);
        desc_->refBlock.value = static_cast<uint32_t>(modAdr_);
        desc_->refSize = page;
        desc_->code.value = static_cast<uint32_t>(modAdr_ + page);
        desc_->codeSize = page;
        desc_->data.value = static_cast<uint32_t>(modAdr_ + 2 * page);
        desc_->dataSize = page;
        desc_->varOrigin = desc_->data.value;
        traced()[0] = 0x1234;
        traced()[1] = reinterpret_cast<uint32_t>(iface);
    }

    ~PlacedModule() {
        if (descAdr_) Kernel_DeallocModMem(descSize, committed() ? modSize : 0, descAdr_, modAdr_);
    }

    Module* desc() const { return desc_; }
    uint32_t* traced() const { return reinterpret_cast<uint32_t*>(desc_->varOrigin); }
    bool committed() const { return Kernel_IsReadable(modAdr_, modAdr_ + modSize); }
    bool descriptorReadable() const { return Kernel_IsReadable(descAdr_, descAdr_ + descSize); }

private:
    int32_t descAdr_ = 0, modAdr_ = 0;
    Module* desc_ = nullptr;
};

// What the interface global's Release saw of the module being unloaded.
struct ReleaseSeen {
    const PlacedModule* module;
    int calls;
    bool moduleCommitted;
    bool tracedCleared;
};
ReleaseSeen seen;

ULONG __stdcall CountingRelease(Interface self) {
    ++seen.calls;
    seen.moduleCommitted = seen.module->committed();
    seen.tracedCleared = seen.module->traced()[0] == 0;
    return static_cast<ULONG>(Kernel_Release(self));
}

const void* const countingVtbl[] = {nullptr, reinterpret_cast<const void*>(&Kernel_AddRef),
                                    reinterpret_cast<const void*>(&CountingRelease)};

}  // namespace

// A loaded module (registered, so bit dynamic) loses its module area; a
// linked one, without the bit, keeps it. Both give up their globals first.
TEST(UnloadMod, GlobalsGoWhileTheModuleIsInPlaceThenALoadedModulesMemory) {
    struct Case {
        const char* name;
        bool registered;
    };
    const Case cases[] = {{"UnloadLoaded", true}, {"UnloadLinked", false}};
    ScopedHeap h(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceRec iface{reinterpret_cast<uint32_t>(countingVtbl), 1, 0};
        PlacedModule m(c.name, &iface);
        ASSERT_NE(m.desc(), nullptr);
        seen = {&m, 0, false, false};
        Module* head = Kernel_modList;
        if (c.registered) Kernel_RegisterMod(m.desc());
        int32_t usedBefore = used;

        Kernel_UnloadMod(m.desc());
        EXPECT_EQ(m.desc()->importers, -1);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_TRUE(seen.moduleCommitted) << "released while the data is in place";
        EXPECT_TRUE(seen.tracedCleared) << "after the traced globals";
        EXPECT_EQ(iface.ref, 0);
        EXPECT_EQ(m.desc()->flags & abi::moduleFlag::globalIPtrs, 0u);
        EXPECT_TRUE(m.descriptorReadable());
        EXPECT_EQ(m.committed(), !c.registered);
        EXPECT_EQ(used, c.registered ? usedBefore - PlacedModule::modSize : usedBefore);
        if (!c.registered) {
            EXPECT_EQ(m.traced()[0], 0u);
            EXPECT_EQ(m.traced()[1], 0u);
        }

        Kernel_UnloadMod(m.desc());
        ReleaseIPtrs(m.desc());
        EXPECT_EQ(seen.calls, 1) << "released once";
        EXPECT_EQ(iface.ref, 0);

        EnterModCS();
        Kernel_modList = head;
        LeaveModCS();
    }
}

}  // namespace vt::kernel
