// StdBlocks stateless blocks: one table of cases per family, the edge cases that matter.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "catalogue.h"
#include "catalogue_tests.h"

namespace {

using blockhost::Host;

// NaN is unequal even to itself, so a case that expects it relies on sameValue rather than on ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One call of one block: its catalogue name, the inputs from in0 upwards, and the value expected
// in output 0.
struct Case {
    const char *block;
    std::vector<double> inputs;
    double expected;
};

// Looks up each block by name and compares only its first output. One host and one id serve all
// the cases, which works because these blocks carry nothing from one call to the next.
void runCases(const std::vector<Case> &cases) {
    Host host("");
    for (const Case &c : cases) {
        const blockhost::Block &b = blockhost::find(stdBlocks(), c.block);
        const double got = host.call(b, "1", c.inputs)[0];
        // The loop variable must stay a reference into the vector: the pointer difference gives
        // the zero-based case number. A mismatch is reported and the remaining cases still run.
        EXPECT_PRED2(blockhost::sameValue, got, c.expected) << c.block << " case " << &c - &cases[0];
    }
}

// For OR, AND and NOT, whatever differs from zero is true, NaN included, while -0.0 is false. XOR
// converts first: -1 and NaN become 0, and 4294967296 is held at 4294967295.
TEST(StdStateless, Gates) {
    runCases({
        {"OR2", {0, 0}, 0}, {"OR2", {0, kNaN}, 1}, {"OR2", {0, -0.0}, 0},
        {"OR8", {0, 0, 0, 0, 0, 0, 0, 0.1}, 1}, {"OR8", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"AND2", {0.5, -3.0}, 1}, {"AND2", {1, 0}, 0}, {"AND3", {1, 1, kNaN}, 1},
        {"AND8", {1, 1, 1, 1, 1, 1, 1, 1}, 1}, {"AND8", {1, 1, 1, 1, 1, 1, 1, 0}, 0},
        {"NOT", {0}, 1}, {"NOT", {-0.0}, 1}, {"NOT", {0.2}, 0}, {"NOT", {kNaN}, 0},
        // Bitwise over the unsigned conversions.
        {"XOR2", {1, 1}, 0}, {"XOR2", {2, 1}, 3}, {"XOR2", {1.5, 1}, 0}, {"XOR2", {-1, 0}, 0},
        {"XOR3", {1, 2, 4}, 7}, {"XOR2", {4294967296.0, 0}, 4294967295.0},
        {"XOR8", {1, 2, 4, 8, 16, 32, 64, 128}, 255}, {"XOR2", {kNaN, 5}, 5},
    });
}

// Only the low 8 bits of the count matter: 256 becomes 0 and leaves the value alone, -1 becomes
// 255 and shifts every bit out. SHR copies the sign, so -8 by 40 ends at -1.
TEST(StdStateless, Shifts) {
    runCases({
        {"SHL", {1, 31}, -2147483648.0}, {"SHL", {1, 32}, 0}, {"SHL", {1, -1}, 0}, {"SHL", {1, 256}, 1},
        {"SHL", {-1, 1}, -2}, {"SHL", {3, 1}, 6}, {"ROL", {1, 31}, -2147483648.0},
        {"SHR", {-8, 1}, -4}, {"SHR", {-8, 40}, -1}, {"SHR", {8, 40}, 0}, {"SHR", {8, 2}, 2},
        {"ROR", {-8, 1}, -4}, {"SHR", {1e12, 0}, 2147483647.0},
    });
}

TEST(StdStateless, Arithmetic) {
    runCases({
        {"ADD2", {1.5, 2}, 3.5}, {"ADD8", {1, 2, 3, 4, 5, 6, 7, 8}, 36}, {"ADD3", {1e308, 1e308, -1e308}, kInf},
        {"MUL2", {3, -2}, -6}, {"MUL", {3, -2}, -6}, {"MUL8", {1, 2, 3, 4, 5, 6, 7, 8}, 40320},
        {"SUB", {5, 7}, -2},
        {"DIV", {1, 4}, 0.25}, {"DIV", {1, 0}, 0}, {"DIV", {1, -0.0}, 0}, {"DIV", {kNaN, 2}, kNaN},
        {"MOD", {7, 2}, 3}, {"MOD", {-7, 2}, -3}, {"MOD", {1, 0}, 2147483647.0}, {"MOD", {-1, 0}, -2147483648.0},
        {"MOD", {0, 0}, 0},
        {"EXPT", {2, 10}, 1024}, {"EXPT", {2, -1}, 1}, {"EXPT", {0, 0}, 1}, {"EXPT", {3, 2.9}, 9},
        {"EXPT", {-2, 3}, -8}, {"EXPT", {1.5, 3}, 3.375},
        {"ABS", {-0.0}, 0}, {"ABS", {-2.5}, 2.5}, {"MOVE", {kNaN}, kNaN}, {"MOVE", {-7.25}, -7.25},
        {"TRUNC", {-2.7}, -2}, {"TRUNC", {1e20 + 0.5}, 1e20},
        {"REAL_TO_INT", {2.1}, 3}, {"REAL_TO_INT", {-2.9}, -2}, {"REAL_TO_INT", {1e15 + 0.5}, 1e15 + 1},
    });
    Host host("");
    // -0.0 == 0.0 holds, so the cleared sign needs a check of its own.
    EXPECT_TRUE(std::signbit(host.call(blockhost::find(stdBlocks(), "ABS"), "1", {-0.0})[0]) == false);
}

// Large exponents end early at a fixed point with the result the multiplications give.
TEST(StdStateless, ExptLargeExponentsAreExactAndQuick) {
    // With base -1 the loop stops at its first step; 2147483646 multiplications are then left, an
    // even number, so the result stays -1. An exponent of 1e12 is first held at the int limit, and
    // 1.0 + 1e-17 rounds to exactly 1.0.
    runCases({
        {"EXPT", {-1, 2147483647.0}, -1}, {"EXPT", {-1, 2147483646.0}, 1}, {"EXPT", {1, 1e12}, 1},
        {"EXPT", {2, 2147483647.0}, kInf}, {"EXPT", {-2, 2147483647.0}, -kInf}, {"EXPT", {-2, 2147483646.0}, kInf},
        {"EXPT", {0.5, 2147483647.0}, 0}, {"EXPT", {kNaN, 1e9}, kNaN}, {"EXPT", {0, 1e9}, 0},
        {"EXPT", {1.0 + 1e-17, 1e9}, 1},
    });
    Host host("");
    const auto &expt = blockhost::find(stdBlocks(), "EXPT");
    // The product underflows to a zero whose sign still follows the parity of the exponent:
    // negative for odd, positive for even.
    EXPECT_TRUE(std::signbit(host.call(expt, "1", {-0.5, 2147483647.0})[0]));
    EXPECT_FALSE(std::signbit(host.call(expt, "1", {-0.5, 2147483646.0})[0]));
}

// Domain errors come out as the library's NaN or infinity, unlike DIV, which turns a zero divisor
// into 0. TAN is compared with std::tan because M_PI / 4 is itself rounded.
TEST(StdStateless, MathFunctions) {
    runCases({
        {"SIN", {M_PI / 2}, 1}, {"COS", {0}, 1}, {"TAN", {M_PI / 4}, std::tan(M_PI / 4)}, {"ASIN", {1}, M_PI / 2},
        {"ACOS", {1}, 0}, {"ATAN", {1}, M_PI / 4}, {"EXP", {1}, M_E}, {"Pow10", {3}, 1000}, {"LN", {M_E}, 1},
        {"LOG", {1000}, 3}, {"SQRT", {16}, 4}, {"SQRT", {-1}, kNaN}, {"LN", {0}, -kInf}, {"ASIN", {2}, kNaN},
    });
}

// A NaN operand makes each comparison 0 except NE, which negates the equality and so gives 1.
TEST(StdStateless, Comparisons) {
    runCases({
        {"EQ", {1, 1}, 1}, {"EQ", {1, 2}, 0}, {"NE", {1, 2}, 1}, {"NE", {1, 1}, 0},
        {"LT", {1, 2}, 1}, {"LT", {2, 2}, 0}, {"LE", {2, 2}, 1}, {"GT", {3, 2}, 1}, {"GT", {2, 2}, 0},
        {"GE", {2, 2}, 1}, {"GE", {1, 2}, 0},
        {"NE", {kNaN, 1}, 1}, {"EQ", {kNaN, kNaN}, 0}, {"LT", {kNaN, 1}, 0}, {"LE", {1, kNaN}, 0},
        {"GT", {kNaN, 1}, 0}, {"GE", {kNaN, kNaN}, 0},
    });
}

TEST(StdStateless, Selection) {
    runCases({
        {"MAX2", {3, kNaN}, kNaN}, {"MAX2", {kNaN, 3}, 3}, {"MAX2", {5, 3}, 5},
        {"MAX3", {kNaN, 3, 4}, kNaN}, {"MAX3", {3, kNaN, 4}, 4}, {"MAX8", {1, 9, 2, 3, 4, 5, 6, 7}, 9},
        {"MIN2", {3, 1}, 1}, {"MIN3", {kNaN, 3, 4}, kNaN}, {"MIN3", {3, kNaN, 1}, 1},
        {"MIN8", {5, 4, 3, 2, 1, 0, -1, 7}, -1},
        {"MUX3", {2.9, 10, 11, 12}, 12}, {"MUX3", {-0.5, 10, 11, 12}, 10}, {"MUX3", {-1, 10, 11, 12}, 0},
        {"MUX3", {3, 10, 11, 12}, 0}, {"MUX8", {7, 0, 1, 2, 3, 4, 5, 6, 7}, 7}, {"MUX2", {kNaN, 4, 5}, 4},
        {"SEL", {0, 4, 5}, 4}, {"SEL", {1, 4, 5}, 5}, {"SEL", {2, 4, 5}, 0},
        {"LIMIT", {0, 0, 10}, 0}, {"LIMIT", {0, 10, 10}, 10}, {"LIMIT", {0, 5, 10}, 5},
        {"LIMIT", {0, -3, 10}, 0}, {"LIMIT", {0, 30, 10}, 10},
        {"LIMIT", {10, 7, 5}, 5}, {"LIMIT", {10, 3, 5}, 10},
        // With a NaN no rule applies: the value passes through.
        {"LIMIT", {0, kNaN, 10}, kNaN}, {"LIMIT", {kNaN, 5, 10}, 5}, {"LIMIT", {kNaN, 20, 10}, 10},
    });
}

// A block writes the value field of its outputs and nothing else of the output array; NaN,
// infinities and values beyond the integer ranges reach every block without fault.
BLOCKHOST_CATALOGUE_TESTS(StdCatalogue, stdBlocks)
BLOCKHOST_STATE_FILE_TESTS(StdCatalogue, stdBlocks)

}  // namespace
