// Conversions of doubles from logic, wire or file into integer types: saturate at the type's
// limits and turn NaN into 0 (what the ARM targets' conversion instructions do).
#pragma once

#include <limits>

namespace velmora {

template <typename Int>
Int saturate(double v) {
    if (v != v)  // NaN; std::isnan can stay an exported out-of-line function in unoptimised builds
        return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo)
        return std::numeric_limits<Int>::min();
    if (v >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

}  // namespace velmora
