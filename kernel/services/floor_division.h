// div and mod as the framework defines them for integers: the quotient
// rounded towards minus infinity, so that the remainder of a positive
// divisor is never negative. C++ division rounds towards zero instead.
#pragma once
#include <cstdint>

namespace vt::kernel {

constexpr int32_t FloorDiv(int32_t a, int32_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

constexpr int32_t FloorMod(int32_t a, int32_t b) { return a - b * FloorDiv(a, b); }

static_assert(FloorDiv(-7, 10) == -1 && FloorMod(-7, 10) == 3);
static_assert(FloorDiv(7, -10) == -1 && FloorMod(7, -10) == -3);
static_assert(FloorDiv(20, 10) == 2 && FloorMod(20, 10) == 0);

}  // namespace vt::kernel
