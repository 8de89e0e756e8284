// Meta lookup over the linked modules' real tables and over small
// directories made by the test for the edge cases; and the module lock
// after a trap has cut a load away.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KernelTests_decl.h"
#include "abi/directory.h"
#include "abi/type.h"
#include "kernel/heap/heap_records.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/meta/meta_lookup.h"
#include "kernel/modules/module_list.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

// Walks the kernel's list of modules and returns null if none has exactly this name.
Module* Linked(const char* name) {
    for (Module* m = Kernel_modList; m; m = m->next.get())
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

const abi::ObjDesc* Find(Module* m, const char* name) {
    // The length counts the terminating zero, so "New" is passed as an array of 4.
    return Kernel_ThisObject(m, name, static_cast<int32_t>(std::strlen(name)) + 1);
}

// A module whose export directory holds the given names, sorted, as procedures.
class SmallModule {
public:
    explicit SmallModule(std::vector<std::string> names) {
        // The leading zero keeps every real name off offset 0, which marks an anonymous entry.
        names_.push_back(0);
        // One word for the count, then four for each entry. For {"A", "B"} that makes 9 words:
        // entry 1 starts at word 5, its offset field is word 6 and its id word 7. The names start
        // at offsets 1 and 3.
        dir_.assign(1 + 4 * names.size(), 0);
        dir_[0] = static_cast<int32_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            uint32_t at = static_cast<uint32_t>(names_.size());
            names_.insert(names_.end(), names[i].begin(), names[i].end());
            names_.push_back(0);
            dir_[1 + 4 * i + 2] = static_cast<int32_t>(abi::makeObjId(at, abi::Visibility::exported, abi::Mode::procedure));
            dir_[1 + 4 * i + 1] = static_cast<int32_t>(i);
        }
        // The pointers are set only after both vectors are filled, because a growing vector moves
        // its data.
        desc_.nameTable.set(names_.data());
        desc_.exportDir.set(reinterpret_cast<abi::Directory*>(dir_.data()));
    }
    Module* mod() { return &desc_; }

private:
    Module desc_{};
    std::vector<char> names_;
    std::vector<int32_t> dir_;
};

}  // namespace

TEST(MetaLookup, ThisObjectFindsTheFirstAndTheLastOfSmallDirectories) {
    // One, two and three names put the first and the last entry at the ends of the search. "0"
    // sorts before all of them and "D" after, so both ways of running off the directory are tried.
    for (std::vector<std::string> names : {std::vector<std::string>{"A"}, {"A", "B"}, {"A", "B", "C"}}) {
        SmallModule m(names);
        for (size_t i = 0; i < names.size(); ++i) {
            const abi::ObjDesc* o = Find(m.mod(), names[i].c_str());
            ASSERT_NE(o, nullptr) << names[i] << " of " << names.size();
            EXPECT_EQ(o->offset, static_cast<int32_t>(i));
        }
        EXPECT_EQ(Find(m.mod(), "D"), nullptr);
        EXPECT_EQ(Find(m.mod(), "0"), nullptr);
    }
    SmallModule none({});
    EXPECT_EQ(Find(none.mod(), "A"), nullptr) << "num = 0";
}

TEST(MetaLookup, APrefixIsNotTheName) {
    SmallModule m({"Ne", "New", "Newer"});
    // The expected offset is the name's place in the list, so 1 means "New" and neither of its
    // neighbours.
    EXPECT_EQ(Find(m.mod(), "New")->offset, 1);
    SmallModule n({"New"});
    EXPECT_EQ(Find(n.mod(), "Ne"), nullptr);
    // With a length of 3 only "New" of "Newer" counts, although no zero follows it.
    EXPECT_EQ(Kernel_ThisObject(n.mod(), "Newer", 3), Find(n.mod(), "New")) << "the array ends the name";
}

TEST(MetaLookup, KernelExportsByName) {
    Module* k = Linked("Kernel");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(Kernel_ThisCommand(k, "Beep", 5), &Kernel_Beep) << "a parameterless procedure";
    EXPECT_EQ(Kernel_ThisCommand(k, "Quit", 5), nullptr) << "Quit takes a parameter";
    EXPECT_EQ(Kernel_ThisCommand(k, "modList", 8), nullptr) << "a variable";
    EXPECT_EQ(static_cast<void*>(Kernel_ThisType(k, "Module", 7)), &Kernel_Module_desc);
    EXPECT_EQ(Kernel_ThisType(k, "done", 5), nullptr) << "a constant";
    EXPECT_EQ(Kernel_ThisType(k, "modList", 8), nullptr) << "a variable";
    const abi::ObjDesc* quit = Find(k, "Quit");
    ASSERT_NE(quit, nullptr);
    char name[abi::nameLen];
    Kernel_GetObjName(k, const_cast<abi::ObjDesc*>(quit), name);
    EXPECT_STREQ(name, "Quit");
    Kernel_GetTypeName(reinterpret_cast<abi::Type*>(&Kernel_LoaderHook_rec_desc), name);
    EXPECT_STREQ(name, "LoaderHook^");
    EXPECT_EQ(Kernel_LevelOf(reinterpret_cast<abi::Type*>(&Kernel_LoaderHook_rec_desc)), 1);
}

TEST(MetaLookup, ThisDescLooksAtTheAnonymousEntriesOnly) {
    Module* k = Linked("Kernel");
    const abi::Directory* dir = k->exportDir.get();
    ASSERT_GT(dir->num, 0);
    // Both sides are truth values: the last entry must be found exactly when it has no name. The
    // test therefore holds whether or not the linked kernel's directory ends in an anonymous
    // entry.
    EXPECT_EQ(Kernel_ThisDesc(k, dir->obj[dir->num - 1].offset) == &dir->obj[dir->num - 1],
              abi::objNameOffset(dir->obj[dir->num - 1].id) == 0);
    // The single entry has offset 0, the very offset asked for, so only its name can be the reason
    // for the null.
    SmallModule named({"A"});
    EXPECT_EQ(Kernel_ThisDesc(named.mod(), 0), nullptr) << "a named entry is not examined";
}

TEST(MetaLookup, ThisFieldSearchesTheRecordsOwnFields) {
    const abi::ObjDesc* f = Kernel_ThisField(reinterpret_cast<abi::Type*>(&Kernel_LoaderHook_rec_desc), "imported", 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 516);
    // A prefix of a field's name must not match, as with exported names.
    EXPECT_EQ(Kernel_ThisField(reinterpret_cast<abi::Type*>(&Kernel_LoaderHook_rec_desc), "import", 7), nullptr);
}

TEST(MetaLookup, NewObjAllocatesFromTheDescriptor) {
    auto type = [](abi::RecordType& t) { return reinterpret_cast<abi::Type*>(&t); };
    void* o = nullptr;
    Kernel_NewObj(&o, type(KernelTests_Plain_rec_desc));
    ASSERT_NE(o, nullptr);
    // The word just before the record is its tag, the address of the type descriptor.
    EXPECT_EQ(static_cast<const uint32_t*>(o)[-1], reinterpret_cast<uint32_t>(&KernelTests_Plain_rec_desc));
    EXPECT_EQ(Kernel_TypeOf(o, reinterpret_cast<const abi::RecordType* const*>(o)[-1]), type(KernelTests_Plain_rec_desc));
    // The size is changed in a copy, so the linked descriptor stays usable for other tests.
    abi::RecordType noAlloc = KernelTests_Plain_rec_desc;
    noAlloc.size = -1;
    // Any non-null value will do: it shows that NewObj itself stores the null.
    o = &noAlloc;
    Kernel_NewObj(&o, type(noAlloc));
    EXPECT_EQ(o, nullptr) << "size -1: not to be allocated";
}

TEST(MetaLookup, NewObjRegistersARecordWithInterfacePointersForFinalization) {
    FListRec* before = Kernel_finalizers;
    void* o = nullptr;
    Kernel_NewObj(&o, reinterpret_cast<abi::Type*>(&KernelTests_Holder_rec_desc));
    ASSERT_NE(o, nullptr);
    ASSERT_NE(Kernel_finalizers, before);
    // blk is the block's address and the record follows its 4-byte tag, hence the 4.
    EXPECT_EQ(Kernel_finalizers->blk + 4, reinterpret_cast<uint32_t>(o)) << "the new record's block heads the finalizer list";
}

namespace {

void __stdcall LoadTrapper(int32_t, int32_t, int32_t) { Kernel_ThisMod(u"Trapper", 8); }

}  // namespace

using LoadTraps = testing::Reports;

// The body of Trapper traps inside its load; Try continues outside it.
TEST_F(LoadTraps, ATrapCuttingALoadAwayGivesTheModuleLockBack) {
    // The trap ends the load midway, so the normal way out of ThisMod is never reached and the
    // levels of moduleCS have to be given back by the trap's handling.
    abi::TLS after = testing::TryOnMain(LoadTrapper);
    EXPECT_EQ(after.err, 33);
    EXPECT_EQ(modCScount, 0);
    // An assertion, so that a lock still held ends the test here and does not hang the next load.
    ASSERT_TRUE(testing::FreeInAnotherThread(moduleCS)) << "else the load below would wait for ever";
    int32_t res = -1;
    testing::RunInKernelThread([&] {
        Kernel_ThisMod(u"Nothing", 8);
        // The result is kept in the loading thread's own record, so it is copied out before that
        // thread is done. The -1 set above cannot be mistaken for it.
        res = ThreadRecord().loaderResult.res;
    });
    EXPECT_EQ(res, 1) << "a load from another thread goes through";

    // Trapper was registered before its body ran. Unloading it decommits
    // its module block, so that a stale call traps, and keeps its descriptor.
    Module* trapper = Kernel_ThisLoadedMod("Trapper", 8);
    ASSERT_NE(trapper, nullptr);
    // Noted before the unload, so that the same address can be tried on both sides of it: readable
    // first, unreadable after.
    uint32_t body = trapper->code.value;
    ASSERT_TRUE(Kernel_IsReadable(static_cast<int32_t>(body), static_cast<int32_t>(body) + 4));
    Kernel_UnloadMod(trapper);
    // The descriptor outlives the module's code, and -1 importers marks it as unloaded.
    EXPECT_EQ(trapper->importers, -1);
    EXPECT_FALSE(Kernel_IsReadable(static_cast<int32_t>(body), static_cast<int32_t>(body) + 4));
    EXPECT_FALSE(Kernel_IsReadable(static_cast<int32_t>(trapper->refBlock.value), static_cast<int32_t>(trapper->refBlock.value) + 1));
    EXPECT_STREQ(trapper->name, "Trapper") << "the descriptor block stays readable";
}

}  // namespace vt::kernel
