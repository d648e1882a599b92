// Logic gates NOT, OR2..OR8, AND2..AND8 and XOR2..XOR8: one source linked into both StdBlocks
// and Logical, which export them under the same names.
#include "blockcore.h"

using namespace velmora::blocks;

namespace {

template <int N>
void orGate(const FBValue *in, FBValue *out) {
    bool any = false;
    for (int k = 0; k < N; ++k)
        any = any || isNonzero(input(in, k));
    output(out, 0, boolValue(any));
}

template <int N>
void andGate(const FBValue *in, FBValue *out) {
    bool all = true;
    for (int k = 0; k < N; ++k)
        all = all && isNonzero(input(in, k));
    output(out, 0, boolValue(all));
}

// Bitwise over the unsigned conversions, not a logical exclusive or.
template <int N>
void xorGate(const FBValue *in, FBValue *out) {
    uint32_t acc = 0;
    for (int k = 0; k < N; ++k)
        acc ^= toUnsigned(input(in, k));
    output(out, 0, static_cast<double>(acc));
}

}  // namespace

VELMORA_EXPORT void NOT(FBValue *in, FBValue *out, FBGroupEntry *) {
    output(out, 0, boolValue(input(in, 0) == 0.0));
}

#define VELMORA_GATE(name, rule, n) \
    VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *) { rule<n>(in, out); }

VELMORA_GATE(OR2, orGate, 2)
VELMORA_GATE(OR3, orGate, 3)
VELMORA_GATE(OR4, orGate, 4)
VELMORA_GATE(OR5, orGate, 5)
VELMORA_GATE(OR6, orGate, 6)
VELMORA_GATE(OR7, orGate, 7)
VELMORA_GATE(OR8, orGate, 8)
VELMORA_GATE(AND2, andGate, 2)
VELMORA_GATE(AND3, andGate, 3)
VELMORA_GATE(AND4, andGate, 4)
VELMORA_GATE(AND5, andGate, 5)
VELMORA_GATE(AND6, andGate, 6)
VELMORA_GATE(AND7, andGate, 7)
VELMORA_GATE(AND8, andGate, 8)
VELMORA_GATE(XOR2, xorGate, 2)
VELMORA_GATE(XOR3, xorGate, 3)
VELMORA_GATE(XOR4, xorGate, 4)
VELMORA_GATE(XOR5, xorGate, 5)
VELMORA_GATE(XOR6, xorGate, 6)
VELMORA_GATE(XOR7, xorGate, 7)
VELMORA_GATE(XOR8, xorGate, 8)
