// ZeroRec: clears a record of any type, passed with its tag.

namespace vt::kernel {

extern "C" void __stdcall Kernel_ZeroRec(void* rec, const abi::RecordType* tag) {
    auto words = static_cast<uint32_t*>(rec);
    for (int32_t i = 0, n = (tag->size + 3) / 4; i < n; ++i) words[i] = 0;
}

}  // namespace vt::kernel
