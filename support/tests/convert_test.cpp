// Saturating double-to-integer conversions of the wire encoders: limits, NaN, truncation.
#include "velmora/convert.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Fractions are cut toward zero and values out of range stick at the nearest limit: 12.9 gives 12,
// -12.9 gives -12 signed and 0 unsigned, 70000.0 gives 32767 and 65535 in the 16-bit types. The
// last row sits half a unit above the int32_t maximum, so the signed result clamps while the
// unsigned one merely drops the fraction, and both end at 2147483647.
TEST(Saturate, WireIntegerTypes) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct {
        double v;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
    } cases[] = {
        {0.0, 0, 0, 0, 0},
        {nan, 0, 0, 0, 0},
        {-nan, 0, 0, 0, 0},
        {12.9, 12, 12, 12, 12},
        {-12.9, -12, 0, -12, 0},
        {40000.0, 32767, 40000, 40000, 40000},
        {70000.0, 32767, 65535, 70000, 70000},
        {-40000.0, -32768, 0, -40000, 0},
        {3e9, 32767, 65535, 2147483647, 3000000000u},
        {5e9, 32767, 65535, 2147483647, 4294967295u},
        {-3e9, -32768, 0, -2147483647 - 1, 0},
        {inf, 32767, 65535, 2147483647, 4294967295u},
        {-inf, -32768, 0, -2147483647 - 1, 0},
        {2147483647.5, 32767, 65535, 2147483647, 2147483647u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(velmora::saturate<int16_t>(c.v), c.i16) << c.v;
        EXPECT_EQ(velmora::saturate<uint16_t>(c.v), c.u16) << c.v;
        EXPECT_EQ(velmora::saturate<int32_t>(c.v), c.i32) << c.v;
        EXPECT_EQ(velmora::saturate<uint32_t>(c.v), c.u32) << c.v;
    }
}

}  // namespace
