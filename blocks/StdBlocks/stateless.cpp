// StdBlocks blocks without state: shifts, arithmetic, mathematical functions, comparisons,
// selection and conversion. The logic gates come from the shared gates source.
#include <cmath>

#include "blockcore.h"

using namespace velmora::blocks;

namespace {

using Rule1 = double (*)(double);
using Rule2 = double (*)(double, double);

inline void unary(const FBValue *in, FBValue *out, Rule1 f) { output(out, 0, f(input(in, 0))); }
inline void binary(const FBValue *in, FBValue *out, Rule2 f) { output(out, 0, f(input(in, 0), input(in, 1))); }

template <int N>
void addN(const FBValue *in, FBValue *out) {
    double sum = input(in, 0);
    for (int k = 1; k < N; ++k)
        sum += input(in, k);
    output(out, 0, sum);
}

template <int N>
void mulN(const FBValue *in, FBValue *out) {
    double product = input(in, 0);
    for (int k = 1; k < N; ++k)
        product *= input(in, k);
    output(out, 0, product);
}

template <int N>
void maxN(const FBValue *in, FBValue *out) {
    double m = input(in, 0);
    for (int k = 1; k < N; ++k)
        if (m < input(in, k))
            m = input(in, k);
    output(out, 0, m);
}

template <int N>
void minN(const FBValue *in, FBValue *out) {
    double m = input(in, 0);
    for (int k = 1; k < N; ++k)
        if (m > input(in, k))
            m = input(in, k);
    output(out, 0, m);
}

template <int N>
void muxN(const FBValue *in, FBValue *out) {
    const int32_t i = toInt(input(in, 0));
    output(out, 0, (i >= 0 && i < N) ? input(in, 1 + i) : 0.0);
}

// n successive multiplications of a product that starts at 1.0. Once the product can no longer
// change in magnitude (0, infinity, NaN, a base of magnitude 1, or a product the base does not
// move), the remaining multiplications only flip its sign for a negative base, so the loop
// ends there with the same result.
double expt(double base, int32_t n) {
    double p = 1.0;
    for (int32_t i = 0; i < n; ++i) {
        const double next = p * base;
        if (std::isnan(next))
            return next;
        if (next == 0.0 || std::isinf(next) || std::fabs(base) == 1.0 || std::fabs(next) == std::fabs(p)) {
            const int32_t left = n - i - 1;
            return (std::signbit(base) && (left & 1)) ? -next : next;
        }
        p = next;
    }
    return p;
}

double limit(double mn, double in, double mx) {
    double r = in;  // with a NaN no rule applies and the value passes through
    if (mn < in && in < mx)
        r = in;
    if (mn >= in)
        r = mn;
    if (in >= mx)
        r = mx;
    return r;
}

}  // namespace

// Shifts: the count is the low 8 bits of (int)in1; ROL and ROR are plain shifts.
VELMORA_BLOCK(SHL) { shiftLeftBlock(in, out); }
VELMORA_BLOCK(SHR) { shiftRightBlock(in, out); }
VELMORA_BLOCK(ROL) { shiftLeftBlock(in, out); }
VELMORA_BLOCK(ROR) { shiftRightBlock(in, out); }

VELMORA_FAMILY(ADD2, addN, 2)
VELMORA_FAMILY(ADD3, addN, 3)
VELMORA_FAMILY(ADD4, addN, 4)
VELMORA_FAMILY(ADD5, addN, 5)
VELMORA_FAMILY(ADD6, addN, 6)
VELMORA_FAMILY(ADD7, addN, 7)
VELMORA_FAMILY(ADD8, addN, 8)
VELMORA_FAMILY(MUL2, mulN, 2)
VELMORA_FAMILY(MUL3, mulN, 3)
VELMORA_FAMILY(MUL4, mulN, 4)
VELMORA_FAMILY(MUL5, mulN, 5)
VELMORA_FAMILY(MUL6, mulN, 6)
VELMORA_FAMILY(MUL7, mulN, 7)
VELMORA_FAMILY(MUL8, mulN, 8)
VELMORA_FAMILY(MUL, mulN, 2)

VELMORA_BLOCK(SUB) { binary(in, out, [](double a, double b) { return a - b; }); }
VELMORA_BLOCK(DIV) { binary(in, out, [](double a, double b) { return b == 0.0 ? 0.0 : a / b; }); }
// The truncated quotient, not the remainder.
VELMORA_BLOCK(MOD) { binary(in, out, [](double a, double b) { return static_cast<double>(toInt(a / b)); }); }
VELMORA_BLOCK(EXPT) { output(out, 0, expt(input(in, 0), toInt(input(in, 1)))); }
VELMORA_BLOCK(ABS) { unary(in, out, [](double x) { return std::fabs(x); }); }
VELMORA_BLOCK(MOVE) { unary(in, out, [](double x) { return x; }); }
VELMORA_BLOCK(TRUNC) { unary(in, out, [](double x) { return std::trunc(x); }); }
// Rounds up (ceil), and stays a double of any size.
VELMORA_BLOCK(REAL_TO_INT) { unary(in, out, [](double x) { return std::ceil(x); }); }

VELMORA_BLOCK(SIN) { unary(in, out, [](double x) { return std::sin(x); }); }
VELMORA_BLOCK(COS) { unary(in, out, [](double x) { return std::cos(x); }); }
VELMORA_BLOCK(TAN) { unary(in, out, [](double x) { return std::tan(x); }); }
VELMORA_BLOCK(ASIN) { unary(in, out, [](double x) { return std::asin(x); }); }
VELMORA_BLOCK(ACOS) { unary(in, out, [](double x) { return std::acos(x); }); }
VELMORA_BLOCK(ATAN) { unary(in, out, [](double x) { return std::atan(x); }); }
VELMORA_BLOCK(EXP) { unary(in, out, [](double x) { return std::exp(x); }); }
VELMORA_BLOCK(Pow10) { unary(in, out, [](double x) { return std::pow(10.0, x); }); }
VELMORA_BLOCK(LN) { unary(in, out, [](double x) { return std::log(x); }); }
VELMORA_BLOCK(LOG) { unary(in, out, [](double x) { return std::log10(x); }); }
VELMORA_BLOCK(SQRT) { unary(in, out, [](double x) { return std::sqrt(x); }); }

VELMORA_BLOCK(EQ) { binary(in, out, [](double a, double b) { return boolValue(a == b); }); }
VELMORA_BLOCK(NE) { binary(in, out, [](double a, double b) { return boolValue(!(a == b)); }); }
VELMORA_BLOCK(LT) { binary(in, out, [](double a, double b) { return boolValue(a < b); }); }
VELMORA_BLOCK(LE) { binary(in, out, [](double a, double b) { return boolValue(a <= b); }); }
VELMORA_BLOCK(GT) { binary(in, out, [](double a, double b) { return boolValue(a > b); }); }
VELMORA_BLOCK(GE) { binary(in, out, [](double a, double b) { return boolValue(a >= b); }); }

VELMORA_BLOCK(MAX2) { binary(in, out, [](double a, double b) { return a > b ? a : b; }); }
VELMORA_FAMILY(MAX3, maxN, 3)
VELMORA_FAMILY(MAX4, maxN, 4)
VELMORA_FAMILY(MAX5, maxN, 5)
VELMORA_FAMILY(MAX6, maxN, 6)
VELMORA_FAMILY(MAX7, maxN, 7)
VELMORA_FAMILY(MAX8, maxN, 8)
VELMORA_FAMILY(MIN2, minN, 2)
VELMORA_FAMILY(MIN3, minN, 3)
VELMORA_FAMILY(MIN4, minN, 4)
VELMORA_FAMILY(MIN5, minN, 5)
VELMORA_FAMILY(MIN6, minN, 6)
VELMORA_FAMILY(MIN7, minN, 7)
VELMORA_FAMILY(MIN8, minN, 8)
VELMORA_FAMILY(MUX2, muxN, 2)
VELMORA_FAMILY(MUX3, muxN, 3)
VELMORA_FAMILY(MUX4, muxN, 4)
VELMORA_FAMILY(MUX5, muxN, 5)
VELMORA_FAMILY(MUX6, muxN, 6)
VELMORA_FAMILY(MUX7, muxN, 7)
VELMORA_FAMILY(MUX8, muxN, 8)
VELMORA_FAMILY(SEL, muxN, 2)

VELMORA_BLOCK(LIMIT) { output(out, 0, limit(input(in, 0), input(in, 1), input(in, 2))); }
