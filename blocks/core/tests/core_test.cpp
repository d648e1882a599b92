// Block conventions: the three truth tests, the saturating conversions and the edges.
#include <gtest/gtest.h>
#include <limits>

#include "blockcore.h"

namespace {

using namespace velmora::blocks;

TEST(BlockConventions, TruthTests) {
    struct Case {
        double x;
        bool nonzero, exactlyOne, intOne;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The value 1.7 tells the tests apart: cut to an integer it is 1, so isIntOne holds, while
    // isExactlyOne does not. 0.99 cuts to 0 and fails both. NaN compares unequal to 0, so it
    // counts as nonzero.
    for (const Case &c : {Case{1.7, true, false, true}, Case{2.0, true, false, false}, Case{1.0, true, true, true},
                          Case{0.99, true, false, false}, Case{-0.5, true, false, false}, Case{0.0, false, false, false},
                          Case{nan, true, false, false}, Case{-1.0, true, false, false}}) {
        EXPECT_EQ(isNonzero(c.x), c.nonzero) << c.x;
        EXPECT_EQ(isExactlyOne(c.x), c.exactlyOne) << c.x;
        EXPECT_EQ(isIntOne(c.x), c.intOne) << c.x;
    }
}

TEST(BlockConventions, ConversionsSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(toInt(-0.5), 0);
    EXPECT_EQ(toInt(2.9), 2);
    EXPECT_EQ(toInt(-2.9), -2);
    EXPECT_EQ(toInt(3e9), INT32_MAX);
    EXPECT_EQ(toInt(-3e9), INT32_MIN);
    EXPECT_EQ(toInt(nan), 0);
    EXPECT_EQ(toUnsigned(-1.0), 0u);
    // 4294967296.0 is one past the largest 32-bit unsigned value and must clamp, not wrap to 0;
    // 4294967295.9 on the next line only loses its fraction.
    EXPECT_EQ(toUnsigned(4294967296.0), UINT32_MAX);
    EXPECT_EQ(toUnsigned(4294967295.9), UINT32_MAX);
    EXPECT_EQ(toUnsigned(nan), 0u);
}

TEST(BlockConventions, Edges) {
    EXPECT_TRUE(risingEdge(0, true));
    EXPECT_FALSE(risingEdge(1, true));
    // A stored 2 is neither 0 nor 1, and is expected to give no edge in either direction.
    EXPECT_FALSE(risingEdge(2, true));
    EXPECT_TRUE(fallingEdge(1, 0.4));
    EXPECT_FALSE(fallingEdge(2, 0.0));
    EXPECT_FALSE(fallingEdge(1, 1.0));
}

}  // namespace
