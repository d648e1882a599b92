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

enum class FlipFlop { ResetWins, SetWins };

// RS_FF and SR_FF: keys ROld, SOld, TmpQ; r and s are the reset and set inputs.
void flipFlop(const FBValue *in, FBValue *out, const char *block, FlipFlop kind, double r, double s) {
    StateFile sf;
    loadState(sf, in, block, kRsFfKeys);
    const bool rEdge = edge(sf.i(0), r), sEdge = edge(sf.i(1), s);
    int32_t q = sf.i(2);
    if (rEdge && sEdge)
        q = kind == FlipFlop::ResetWins ? 0 : 1;
    else if (rEdge)
        q = 0;
    else if (sEdge)
        q = 1;
    output(out, 0, q);
    sf.i(0) = toInt(r);
    sf.i(1) = toInt(s);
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

#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)

VELMORA_BLOCK(ShiftL) { output(out, 0, shiftLeft(toInt(input(in, 0)), toInt(input(in, 1)))); }
VELMORA_BLOCK(ShiftR) { output(out, 0, shiftRightArith(toInt(input(in, 0)), toInt(input(in, 1)))); }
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

VELMORA_BLOCK(RS_FF) { flipFlop(in, out, "RS_FF", FlipFlop::ResetWins, input(in, 0), input(in, 1)); }
VELMORA_BLOCK(SR_FF) { flipFlop(in, out, "SR_FF", FlipFlop::SetWins, input(in, 1), input(in, 0)); }

VELMORA_BLOCK(JK_FF) {
    StateFile sf;
    loadState(sf, in, "JK_FF", kJkFfKeys);
    const double j = input(in, 0), k = input(in, 1);
    const bool jEdge = edge(sf.i(0), j), kEdge = edge(sf.i(1), k);
    int32_t q = sf.i(2);
    if (jEdge && kEdge)
        q = q == 0 ? 1 : 0;
    else if (jEdge)
        q = 1;
    else if (kEdge)
        q = 0;
    output(out, 0, q);
    sf.i(0) = toInt(j);
    sf.i(1) = toInt(k);
    sf.i(2) = q;
    saveState(sf);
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
