// Module names and file names: SplitName and MakeFileName.
#include "kernel/services/characters.h"
#include "kernel/open_array.h"

namespace vt::kernel {

using Chars = OpenArray<char16_t>;

extern "C" void __stdcall Kernel_SplitName(const char16_t* nameAdr, int32_t nameLen, char16_t* headAdr, int32_t headLen,
                                           char16_t* tailAdr, int32_t tailLen) {
    // name is passed by value: a copy, so that head or tail may be the very array.
    int32_t n = StringLength(OpenArray<const char16_t>{nameAdr, nameLen});
    auto name = static_cast<char16_t*>(__builtin_alloca((n + 1) * sizeof(char16_t)));
    for (int32_t k = 0; k <= n; ++k) name[k] = nameAdr[k];
    Chars head{headAdr, headLen}, tail{tailAdr, tailLen};
    if (name[0] == 0) {
        head[0] = 0;
        tail[0] = 0;
        return;
    }
    int32_t i = 0;
    do {
        head[i] = name[i];
        ++i;
    } while (name[i] != 0 && !(IsCap(name[i]) && !IsCap(name[i - 1])));
    head[i] = 0;
    int32_t j = 0;
    for (; name[i] != 0; ++i, ++j) tail[j] = name[i];
    tail[j] = 0;
    if (j == 0) {
        CopyString(tail, head);
        head[0] = 0;
    }
}

extern "C" void __stdcall Kernel_MakeFileName(char16_t* nameAdr, int32_t nameLen, const char16_t* typeAdr,
                                              int32_t typeLen) {
    constexpr char16_t documentType[] = u"kmd";
    Chars name{nameAdr, nameLen};
    int32_t i = 0;
    while (name[i] != 0 && name[i] != u'.') ++i;
    if (name[i] == u'.') {
        if (name[i + 1] == 0) name[i] = 0;
        return;
    }
    if (i >= nameLen - 4) return;
    char16_t extension[8];
    OpenArray<const char16_t> type{typeAdr, typeLen};
    CopyString(Chars{extension, 8}, type[0] == 0 ? OpenArray<const char16_t>{documentType, 4} : type);
    // The room asked for above is that of a three-letter extension; a longer
    // one that does not fit is refused before anything is written.
    if (i + 1 + StringLength(Chars{extension, 8}) >= nameLen) Trap<trap::stringTooLong>();
    name[i++] = u'.';
    for (int32_t j = 0; extension[j] != 0; ++j) name[i++] = Low(extension[j]);
    name[i] = 0;
}

}  // namespace vt::kernel
