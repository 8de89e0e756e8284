// The linked modules' descriptors and tables, as compiled code sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/refblock.h"
#include "abi/type.h"
#include "kernel.h"

namespace vt::kernel {

namespace {

// The linked modules, without the Init that StdLoader's body has loaded in front of them.
std::vector<Module*> ModuleList() {
    // Kernel_modList is the newest module and next leads to older ones, so the result runs from
    // the last linked module back to the first. The tests rely on that order when they compare
    // neighbours.
    std::vector<Module*> list;
    for (Module* m = Kernel_modList; m; m = m->next.get())
        if (!(m->flags & abi::moduleFlag::dynamic)) list.push_back(m);
    return list;
}

// A linear search by exact, case-sensitive name. An entry's id holds only an offset, so the name
// must be looked up in the name table of the same module. The result points into the module's own
// directory, and nullptr means that no entry has the name.
const abi::ObjDesc* FindExport(const Module* m, const char* name) {
    const abi::Directory* dir = m->exportDir.get();
    for (int i = 0; i < dir->num; ++i)
        if (std::strcmp(m->nameTable.get() + abi::objNameOffset(dir->obj[i].id), name) == 0) return &dir->obj[i];
    return nullptr;
}

// Searches linked modules only, so the loaded Init is not found here and gives nullptr. Callers
// use the result unchecked and must therefore name a linked module.
Module* ModuleNamed(const char* name) {
    for (Module* m : ModuleList())
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

// The procedure entries of a reference block, in order: name and end offset.
std::vector<std::pair<std::string, int32_t>> Procedures(const Module* m) {
    std::vector<std::pair<std::string, int32_t>> procs;
    const uint8_t* p = m->refBlock.get();
    const uint8_t* end = p + m->refSize;
    // Gives 0 once the block is used up, so a compressed number cut short at the end is not read
    // from beyond it.
    auto next = [&]() -> uint8_t { return p < end ? *p++ : 0; };
    auto skipName = [&] {
        while (p < end && *p) ++p;
        ++p;
    };
    while (p < end && *p != abi::ref::end) {
        // The first byte of an entry selects its layout. The range test for source positions comes
        // first, and the other two layouts are told apart by their tag.
        uint8_t b = *p++;
        if (b <= abi::ref::maxPositionStep) {  // a source position
            abi::readCompressed(next);
        } else if (b == abi::ref::procedure) {
            // The end offset stands in front of the name, so it has to be read first even though
            // the pair stores it second.
            int32_t e = abi::readCompressed(next);
            std::string name;
            while (p < end && *p) name += static_cast<char>(*p++);
            ++p;
            procs.emplace_back(name, e);
        } else {  // a variable or source file entry
            // The byte after the tag is a form. Only the structured form has four more bytes,
            // which are stepped over here; a compressed number and the name follow in either case.
            // A wrong step would make the loop take the middle of an entry for the start of the
            // next.
            if (next() == abi::basicStructured) p += 4;
            abi::readCompressed(next);
            skipName();
        }
    }
    // The loop stops on the end mark without consuming it, so p must rest on the last byte of the
    // block. Any other place means that an entry was misread or that refSize does not match the
    // entries.
    EXPECT_EQ(p, end - 1) << m->name << ": the block ends in one 0 byte after its entries";
    EXPECT_EQ(*p, abi::ref::end);
    return procs;
}

}  // namespace

TEST(ModuleList, RunsFromTheHeadBackToTheFirstLinkedModule) {
    std::vector<std::string> names;
    for (Module* m : ModuleList()) names.push_back(m->name);
    // Compares the whole list, so linking another module or changing the link order means changing
    // this line as well.
    EXPECT_EQ(names, (std::vector<std::string>{"KernelTests", "StdLoader", "HostFiles", "Files", "Kernel", "National"}));
    // Walks the raw list, because ModuleList leaves out modules with the dynamic flag and would
    // never show Init.
    const Module* init = Kernel_modList;
    while (init && std::strcmp(init->name, "Init") != 0) init = init->next.get();
    ASSERT_NE(init, nullptr) << "loaded from its code file at start-up, before the last linked body ran";
    EXPECT_TRUE(init->flags & abi::moduleFlag::dynamic);
}

TEST(ModuleList, DescriptorsOfLinkedModules) {
    for (Module* m : ModuleList()) {
        SCOPED_TRACE(m->name);
        // The low 16 bits must equal the compiler options exactly; one more bit set among them
        // fails the test.
        EXPECT_EQ(m->flags & 0xFFFF, abi::moduleFlag::compilerOptions);
        EXPECT_TRUE(m->flags & abi::moduleFlag::initDone);
        EXPECT_FALSE(m->flags & abi::moduleFlag::dynamic);
        // Both origins equal the start of their block. Export offsets count from these origins, so
        // an entry's address is the origin plus its offset.
        EXPECT_EQ(m->procOrigin, m->code.value);
        EXPECT_EQ(m->varOrigin, m->data.value);
        EXPECT_EQ(m->loaded.year, 0);
        EXPECT_EQ(m->ext, 0u);
        EXPECT_EQ(m->nameTable.get()[0], 0) << "offset 0 holds the empty name";
        // The table has one entry more than pointerCount: the entry at that index is the end mark
        // -1.
        EXPECT_EQ(m->pointerTable.get()[m->pointerCount], -1);
    }
}

// Kernel's count includes the loaded Init, which imports it.
TEST(ModuleList, ImportersCountTheLinkedImporters) {
    // HostFiles imports Kernel, Files and National, as its import table below shows, so National's
    // count of 1 is HostFiles alone. The three modules with 0 are imported by no other module.
    std::map<std::string, int> expected = {{"National", 1}, {"Kernel", 5}, {"Files", 2},
                                           {"HostFiles", 0}, {"StdLoader", 0}, {"KernelTests", 0}};
    for (Module* m : ModuleList()) EXPECT_EQ(m->importers, expected[m->name]) << m->name;
    Module* hostFiles = ModuleNamed("HostFiles");
    // The entries below are read by index, so the test stops here if the count differs.
    ASSERT_EQ(hostFiles->importCount, 3);
    EXPECT_EQ(hostFiles->importTable.get()[0].get(), ModuleNamed("Kernel"));
    EXPECT_EQ(hostFiles->importTable.get()[1].get(), ModuleNamed("Files"));
    EXPECT_EQ(hostFiles->importTable.get()[2].get(), ModuleNamed("National"));
}

// The list runs from newest to oldest, so addresses must fall along it. Each newer block starts at
// or after the end of the older one: gaps are allowed, overlaps are not.
TEST(ModuleList, EachModuleHasACodeRangeOfItsOwnInLinkOrder) {
    std::vector<Module*> list = ModuleList();
    // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap to a huge number
    // for an empty list.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        const Module* newer = list[i];
        const Module* older = list[i + 1];
        EXPECT_GE(newer->code.value, older->code.value + older->codeSize) << older->name << " and " << newer->name;
        EXPECT_GE(newer->data.value, older->data.value + older->dataSize) << older->name << " and " << newer->name;
    }
    const Module* kernel = ModuleNamed("Kernel");
    // Addresses of functions as the linker placed them must fall in Kernel's half-open code range.
    // The casts to uint32_t need a 32-bit build.
    for (auto entry : {reinterpret_cast<uint32_t>(&Kernel_Quit), reinterpret_cast<uint32_t>(&Kernel_Start),
                       reinterpret_cast<uint32_t>(&InitModule)}) {
        EXPECT_GE(entry, kernel->code.value);
        EXPECT_LT(entry, kernel->code.value + kernel->codeSize);
    }
    // This is the address of the variable itself, not of the module it points to, so it belongs to
    // Kernel's data block.
    uint32_t modListAddress = reinterpret_cast<uint32_t>(&Kernel_modList);
    EXPECT_GE(modListAddress, kernel->data.value);
    EXPECT_LT(modListAddress, kernel->data.value + kernel->dataSize);
}

TEST(ExportDirectory, SortedByUnsignedBytesWithAnonymousEntriesFirst) {
    for (Module* m : ModuleList()) {
        const abi::Directory* dir = m->exportDir.get();
        for (int i = 1; i < dir->num; ++i) {
            const char* a = m->nameTable.get() + abi::objNameOffset(dir->obj[i - 1].id);
            const char* b = m->nameTable.get() + abi::objNameOffset(dir->obj[i].id);
            // strcmp compares bytes as unsigned char, so names with codes from 0x80 up sort after
            // ASCII ones. Equal neighbours are allowed because several anonymous entries may share
            // the empty name.
            EXPECT_LE(std::strcmp(a, b), 0) << m->name << ": " << a << " before " << b;
        }
    }
    const abi::Directory* dir = ModuleNamed("Kernel")->exportDir.get();
    ASSERT_GT(dir->num, 0);
    EXPECT_EQ(abi::objNameOffset(dir->obj[0].id), 0u) << "the anonymous array type of Module's fields comes first";
}

TEST(ExportDirectory, KernelExportsAtTheirAddresses) {
    const Module* kernel = ModuleNamed("Kernel");
    const abi::ObjDesc* quit = FindExport(kernel, "Quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(abi::objMode(quit->id), abi::Mode::procedure);
    EXPECT_EQ(abi::objVisibility(quit->id), abi::Visibility::exported);
    // A procedure's offset counts from procOrigin and a variable's from varOrigin, as the check of
    // modList below shows. Mixing the two would give an address in the wrong block.
    EXPECT_EQ(kernel->procOrigin + quit->offset, reinterpret_cast<uint32_t>(&Kernel_Quit));
    EXPECT_EQ(quit->typ, 0u);

    const abi::ObjDesc* modList = FindExport(kernel, "modList");
    ASSERT_NE(modList, nullptr);
    EXPECT_EQ(abi::objMode(modList->id), abi::Mode::variable);
    EXPECT_EQ(abi::objVisibility(modList->id), abi::Visibility::readOnly);
    EXPECT_EQ(kernel->varOrigin + modList->offset, reinterpret_cast<uint32_t>(&Kernel_modList));
    // The type of the variable is the pointer type Module, not the record behind it, which has a
    // descriptor of its own.
    EXPECT_EQ(modList->typ, reinterpret_cast<uint32_t>(&Kernel_Module_desc));

    const abi::ObjDesc* command = FindExport(kernel, "Command");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(abi::objMode(command->id), abi::Mode::type);
    EXPECT_EQ(command->typ, reinterpret_cast<uint32_t>(&Kernel_Command_desc));

    const abi::ObjDesc* hidden = FindExport(kernel, "Module^");
    ASSERT_NE(hidden, nullptr) << "the record behind a pointer type is listed, not exported";
    EXPECT_EQ(abi::objVisibility(hidden->id), abi::Visibility::hidden);
    // In the entry of a record type the offset field holds the second fingerprint, not a distance
    // from an origin.
    EXPECT_NE(hidden->fprint, hidden->offset) << "a record type's second fingerprint differs";
}

TEST(TypeDescriptors, ProcedurePointerRecordAndArrayForms) {
    const Module* kernel = ModuleNamed("Kernel");
    EXPECT_EQ(Kernel_Command_desc.size, 4);
    EXPECT_EQ(abi::typeForm(Kernel_Command_desc.id), abi::TypeForm::procedure);
    EXPECT_STREQ(kernel->nameTable.get() + abi::typeNameOffset(Kernel_Command_desc.id), "Command");

    EXPECT_EQ(abi::typeForm(Kernel_Module_desc.id), abi::TypeForm::pointer);
    // The pointer type leads to its record through recordType. Both descriptors have names in C++,
    // so the link can be checked by address.
    EXPECT_EQ(Kernel_Module_desc.recordType.get(), &Kernel_Module_rec_desc);

    const abi::RecordType& rec = Kernel_Module_rec_desc;
    // This size and the field count of 22 below are fixed numbers: a change to the fields of
    // Module must be carried over to both.
    EXPECT_EQ(rec.size, 356);
    EXPECT_EQ(rec.mod.get(), kernel);
    EXPECT_EQ(abi::typeForm(rec.id), abi::TypeForm::record);
    EXPECT_EQ(abi::typeLevel(rec.id), 0u);
    // The base table includes the type itself at its own level. A record of level 0 therefore has
    // itself in slot 0 and nil in slot 1.
    EXPECT_EQ(rec.base[0].get(), &rec);
    EXPECT_TRUE(rec.base[1].isNil());
    // Module is an untraced pointer: no traced offsets, no interface pointers.
    EXPECT_EQ(rec.pointerOffsets[0], -4);
    // The interface-pointer offsets follow directly behind the end mark of the traced offsets.
    // With both lists empty, the two end marks are entries 0 and 1.
    EXPECT_EQ(rec.pointerOffsets[1], -1);
    EXPECT_EQ(abi::methodSlot(&rec, 0), 0u) << "no finalizer";
    // Slot 0 belongs to the finalizer even when there is none, so a record without methods has its
    // end mark in slot 1.
    EXPECT_EQ(static_cast<int32_t>(abi::methodSlot(&rec, 1)), abi::methodTableEnd);
    EXPECT_EQ(rec.fieldDir.get()->num, 22);

    EXPECT_EQ(Kernel_Name_desc.size, 256);
    // For a basic element type this field holds the small type code instead of a descriptor's
    // address. The size of 256 is thus 256 one-byte characters.
    EXPECT_EQ(Kernel_Name_desc.elemType, static_cast<uint32_t>(abi::basicChar8));
    EXPECT_EQ(abi::typeLevel(Kernel_Name_desc.id), 0u);
}

TEST(ReferenceBlock, NamesEveryProcedureInCodeOrderBodyFirst) {
    for (Module* m : ModuleList()) {
        SCOPED_TRACE(m->name);
        auto procs = Procedures(m);
        // Guards front() and back() below, which are undefined for an empty vector.
        ASSERT_FALSE(procs.empty());
        EXPECT_EQ(procs.front().first, abi::ref::bodyName);
        // End offsets must rise strictly, so no procedure is empty or out of order. With the last
        // end equal to codeSize, no code is left over behind the last procedure.
        for (size_t i = 1; i < procs.size(); ++i) EXPECT_GT(procs[i].second, procs[i - 1].second);
        EXPECT_EQ(procs.back().second, m->codeSize);
    }
    bool namesQuit = false, namesInitModule = false;
    // The block gives plain names, without the Kernel_ prefix that the C++ symbol has.
    for (auto& [name, end] : Procedures(ModuleNamed("Kernel"))) {
        namesQuit |= name == "Quit";
        namesInitModule |= name == "InitModule";
    }
    EXPECT_TRUE(namesQuit);
    EXPECT_TRUE(namesInitModule);
}

}  // namespace vt::kernel
