// Reads the icons and cursors of an executable through Windows' own
// resource calls and checks that they are the ones it should carry: icon
// groups 1 to 5, each a 32x32 and a 16x16 image of 16 colours, and cursor
// groups 1 to 7, each one 32x32 monochrome image with its hot spot inside.
// Every image must also be accepted by CreateIconFromResourceEx.
//   ResourceCheck.exe EXECUTABLE
#include <windows.h>

#include <cstdio>
#include <set>

namespace {

#pragma pack(push, 2)
// Packing to 2 bytes matters for the entries below: their DWORD would otherwise round the size up
// from 14 to 16, and the second entry of a group would be read from the wrong place.
struct GroupHeader {
    WORD reserved, type, count;
};
struct IconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
// Unlike an icon entry, width and height are words, and the height covers both masks: 64 for a
// 32x32 cursor.
struct CursorEntry {
    WORD width, height, planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupHeader) == 6 && sizeof(IconEntry) == 14 && sizeof(CursorEntry) == 14);

// Set once by main before any check runs; Resource and Groups read from it.
HMODULE image;
int failures;

// Counts and goes on, so one run shows several problems. Group 0 stands for the executable as a
// whole.
void Fail(const char* what, int group) {
    std::printf("FAIL: group %d: %s\n", group, what);
    ++failures;
}

// Returns a pointer into the mapped image, which the caller does not free. When the resource is
// not found, size is left unset, so callers must test the pointer first.
const void* Resource(int id, LPCSTR type, DWORD* size) {
    HRSRC r = FindResourceA(image, MAKEINTRESOURCEA(id), type);
    if (!r) return nullptr;
    *size = SizeofResource(image, r);
    return LockResource(LoadResource(image, r));
}

// A resource named by text is entered as -1, which no expected set contains, so it makes the
// comparison in main fail. Returning TRUE keeps the enumeration going.
BOOL CALLBACK Collect(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
    reinterpret_cast<std::set<int>*>(names)->insert(IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<UINT_PTR>(name)) : -1);
    return TRUE;
}

std::set<int> Groups(LPCSTR type) {
    std::set<int> names;
    EnumResourceNamesA(image, type, Collect, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// The image's header; for a cursor its hot spot comes first.
const BITMAPINFOHEADER* Image(int group, int id, LPCSTR type, DWORD bytes, BOOL icon, int size) {
    DWORD found = 0;
    auto data = static_cast<const BYTE*>(Resource(id, type, &found));
    if (!data || found != bytes) {
        Fail("an image is missing or its size differs from its group entry", group);
        return nullptr;
    }
    if (!CreateIconFromResourceEx(const_cast<BYTE*>(data), found, icon, 0x30000, size, size, 0))
        Fail("Windows does not accept an image", group);
    // A cursor image starts with two words for its hot spot, 4 bytes in all, before the header.
    auto header = reinterpret_cast<const BITMAPINFOHEADER*>(data + (icon ? 0 : 4));
    // The height in the header counts the colour rows and the mask rows together, so a 32x32 image
    // has 64.
    if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biWidth != size || header->biHeight != 2 * size ||
        header->biPlanes != 1)
        Fail("an image's header does not match its size", group);
    return header;
}

void CheckIcon(int group) {
    DWORD size;
    auto head = static_cast<const GroupHeader*>(Resource(group, RT_GROUP_ICON, &size));
    // The size must match exactly: 6 + 2 * 14 = 34 bytes. The null test comes first because size
    // is unset without a resource.
    if (!head || head->type != 1 || head->count != 2 || size != sizeof(GroupHeader) + 2 * sizeof(IconEntry))
        return Fail("not an icon group of two images", group);
    auto entries = reinterpret_cast<const IconEntry*>(head + 1);
    // A set accepts the two images in either order, yet two of the same size leave one element and
    // fail the comparison below.
    std::set<int> sizes;
    for (int i = 0; i < head->count; ++i) {
        const IconEntry& e = entries[i];
        sizes.insert(e.width);
        if (e.height != e.width || e.colours != 16 || e.bits != 4) Fail("an icon entry is not square with 16 colours", group);
        auto header = Image(group, e.id, RT_ICON, e.bytes, TRUE, e.width);
        if (header && header->biBitCount != 4) Fail("an icon image is not of 4 bits a pixel", group);
    }
    if (sizes != std::set<int>{16, 32}) Fail("the icon sizes are not 32 and 16", group);
    std::printf("icon group %d: 32x32 and 16x16, 16 colours\n", group);
}

void CheckCursor(int group) {
    DWORD size;
    auto head = static_cast<const GroupHeader*>(Resource(group, RT_GROUP_CURSOR, &size));
    // One entry makes 6 + 14 = 20 bytes.
    if (!head || head->type != 2 || head->count != 1 || size != sizeof(GroupHeader) + sizeof(CursorEntry))
        return Fail("not a cursor group of one image", group);
    const CursorEntry& e = *reinterpret_cast<const CursorEntry*>(head + 1);
    if (e.width != 32 || e.height != 64 || e.bits != 1) Fail("the cursor entry is not 32x32 monochrome", group);
    auto header = Image(group, e.id, RT_CURSOR, e.bytes, FALSE, 32);
    if (!header) return;
    if (header->biBitCount != 1) Fail("the cursor image is not of 1 bit a pixel", group);
    // Image returned the header 4 bytes into the resource, so two words back are the hot spot's x
    // and y.
    auto hotspot = reinterpret_cast<const WORD*>(header) - 2;
    if (hotspot[0] >= 32 || hotspot[1] >= 32) Fail("the hot spot lies outside the cursor", group);
    std::printf("cursor group %d: 32x32 monochrome, hot spot (%u, %u)\n", group, hotspot[0], hotspot[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for wrong usage, 1 for an executable that cannot be opened or has failures, 0
    // when all is present.
    if (argc != 2) {
        std::printf("usage: ResourceCheck EXECUTABLE\n");
        return 2;
    }
    // Mapped as data, so none of the executable's code runs.
    image = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!image) {
        std::printf("FAIL: cannot open %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    // Whole sets are compared, so an extra group fails just as a missing one does. The loops below
    // then look at each expected number in any case.
    if (Groups(RT_GROUP_ICON) != std::set<int>{1, 2, 3, 4, 5}) Fail("the icon groups are not 1 to 5", 0);
    if (Groups(RT_GROUP_CURSOR) != std::set<int>{1, 2, 3, 4, 5, 6, 7}) Fail("the cursor groups are not 1 to 7", 0);
    for (int g = 1; g <= 5; ++g) CheckIcon(g);
    for (int g = 1; g <= 7; ++g) CheckCursor(g);
    // The text for success has no place for the count, and printf ignores the surplus argument.
    std::printf(failures ? "resources: %d failures\n" : "resources: all present\n", failures);
    return failures ? 1 : 0;
}
