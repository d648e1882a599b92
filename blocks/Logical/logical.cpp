// Logical's own blocks: shifts and move under its names, sample-on-edge, selector, latch,
// flip-flops (exactly-one truth test, state files), bit packing and digital-input maps.
#include "statefile.h"

using namespace velmora::blocks;

namespace {

constexpr StateKey kMapReKeys[] = {{"TrgOld", KeyKind::Int}, {"TmpQ", KeyKind::Real}};
constexpr StateKey kLatchKeys[] = {{"InOld", KeyKind::Int}, {"TmpQ", KeyKind::Int}};
constexpr StateKey kRsFfKeys[] = {{"ROld", KeyKind::Int}, {"SOld", KeyKind::Int}, {"TmpQ", KeyKind::Int}};
constexpr StateKey kJkFfKeys[] = {{"JOld", KeyKind::Int}, {"KOld", KeyKind::Int}, {"TmpQ", KeyKind::Int}};

// An edge of a Logical block: the stored previous value is 0 and the input is exactly 1.0.
inline bool edge(int32_t prev, double x) { return risingEdge(prev, isExactlyOne(x)); }

// 0 becomes 1 and 1 becomes 0; any other stored value stays.
inline int32_t toggled(int32_t q) { return q == 0 ? 1 : (q == 1 ? 0 : q); }

// What a flip-flop does when its set and reset edges come in the same call.
enum class BothEdges { Reset, Set, Toggle };

// RS_FF, SR_FF and JK_FF. Their keys are the previous values of two inputs and "TmpQ"; a and b
// are those inputs in key order, and aSets tells which of them sets (the other resets).
void flipFlop(const FBValue *in, FBValue *out, const char *block, const StateKey (&keys)[3], double a, double b,
              bool aSets, BothEdges both) {
    StateFile sf;
    loadState(sf, in, block, keys);
    const bool aEdge = edge(sf.i(0), a), bEdge = edge(sf.i(1), b);
    const bool setEdge = aSets ? aEdge : bEdge, resetEdge = aSets ? bEdge : aEdge;
    int32_t q = sf.i(2);
    if (setEdge && resetEdge)
        q = both == BothEdges::Reset ? 0 : both == BothEdges::Set ? 1 : (q == 0 ? 1 : 0);
    else if (resetEdge)
        q = 0;
    else if (setEdge)
        q = 1;
    output(out, 0, q);
    sf.i(0) = toInt(a);
    sf.i(1) = toInt(b);
    sf.i(2) = q;
    saveState(sf);
}

template <int N>
void pack(const FBValue *in, FBValue *out) {
    double word = 0.0;
    for (int i = 0; i < N; ++i)
        if (isNonzero(input(in, i)))
            word += static_cast<double>(1u << i);
    output(out, 0, word);
}

template <int N>
void unpack(const FBValue *in, FBValue *out) {
    const uint32_t v = static_cast<uint32_t>(toInt(input(in, 0)));  // two's complement bits
    for (int i = 0; i < N; ++i)
        output(out, i, (v >> i) & 1u);
}

// Quality output of a two-output point: 32.0 when the flag bit is set, else 1.0.
inline double quality(bool flag) { return flag ? 32.0 : 1.0; }

}  // namespace

VELMORA_BLOCK(ShiftL) { shiftLeftBlock(in, out); }
VELMORA_BLOCK(ShiftR) { shiftRightBlock(in, out); }
VELMORA_BLOCK(MAP) { output(out, 0, input(in, 0)); }

VELMORA_BLOCK(MAP_RE) {
    StateFile sf;
    loadState(sf, in, "MAP_RE", kMapReKeys);
    const double en = input(in, 0);
    double held = sf.r(1);
    if (edge(sf.i(0), en))
        held = input(in, 1);
    output(out, 0, held);
    sf.i(0) = toInt(en);
    sf.r(1) = held;
    saveState(sf);
}

VELMORA_BLOCK(SELECTOR2) { output(out, 0, isExactlyOne(input(in, 0)) ? input(in, 2) : input(in, 1)); }

VELMORA_BLOCK(Latch) {
    StateFile sf;
    loadState(sf, in, "Latch", kLatchKeys);
    const double x = input(in, 0);
    int32_t q = sf.i(1);
    if (edge(sf.i(0), x))
        q = toggled(q);
    output(out, 0, q);
    sf.i(0) = toInt(x);
    sf.i(1) = q;
    saveState(sf);
}

// RS_FF: in0 R, in1 S. SR_FF: in0 S, in1 R. JK_FF: in0 J sets, in1 K resets.
VELMORA_BLOCK(RS_FF) {
    flipFlop(in, out, "RS_FF", kRsFfKeys, input(in, 0), input(in, 1), false, BothEdges::Reset);
}
VELMORA_BLOCK(SR_FF) {
    flipFlop(in, out, "SR_FF", kRsFfKeys, input(in, 1), input(in, 0), false, BothEdges::Set);
}
VELMORA_BLOCK(JK_FF) {
    flipFlop(in, out, "JK_FF", kJkFfKeys, input(in, 0), input(in, 1), true, BothEdges::Toggle);
}

VELMORA_BLOCK(Pack8) { pack<8>(in, out); }
VELMORA_BLOCK(Pack16) { pack<16>(in, out); }
VELMORA_BLOCK(UnPack8) { unpack<8>(in, out); }
VELMORA_BLOCK(UnPack16) { unpack<16>(in, out); }

VELMORA_BLOCK(MAP8) {
    for (int i = 0; i < 8; ++i)
        output(out, i, input(in, i));
}

// One byte per point: bit 0 the state, bit 7 the flag.
VELMORA_BLOCK(DIMap8) {
    for (int k = 0; k < 8; ++k) {
        const uint32_t b = toUnsigned(input(in, k)) & 0xFFu;
        output(out, 2 * k, b & 1u);
        output(out, 2 * k + 1, quality(b & 0x80u));
    }
}

// Eight two-bit points in one word: bit 2k the state, bit 2k+1 the flag.
VELMORA_BLOCK(RIODIMap) {
    const uint32_t v = static_cast<uint32_t>(toInt(input(in, 0)));
    for (int k = 0; k < 8; ++k) {
        output(out, 2 * k, (v >> (2 * k)) & 1u);
        output(out, 2 * k + 1, quality((v >> (2 * k + 1)) & 1u));
    }
}
