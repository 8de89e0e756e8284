/* The seed object of fuzz_object: the module the fuzzer's declarations
   describe, with a call of memcpy that the runtime archive satisfies. */
#include <veltrane/module.h>

char from[64], to[64];
int32_t Fuzzed_count;

int32_t VT_CALL Fuzzed_Run(int32_t x) {
    __builtin_memcpy(to, from, (uint32_t)x);
    return to[1] + Fuzzed_count;
}

VT_MODULE_BODY(Fuzzed) { Fuzzed_count = Fuzzed_Run(Fuzzed_count); }
