// libFuzzer target: the loader's engine over any bytes as a code file. The
// imports it names are modules (or DLLs, for "$" names) that export every
// object asked for, so that a mutated real file gets through to its fixups
// and import sections. The sanitizers fail the run on any access outside
// the blocks, and the memory must be given back whenever the load fails.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/loader/memory_env.h"

using namespace vt::loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::MemoryEnv env(std::vector<uint8_t>(data, data + size));
    Header h;
    Failure f = test::LoadAll(env, h, [](const std::string& name) {
        test::FakeModule m;
        m.echo = true;
        m.dll = !name.empty() && name[0] == '$' && name != "$$";
        return m;
    });
    if (f.res != done && env.allocated) std::abort();
    return 0;
}
