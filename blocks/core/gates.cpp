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

VELMORA_BLOCK(NOT) {
    output(out, 0, boolValue(input(in, 0) == 0.0));
}

VELMORA_FAMILY(OR2, orGate, 2)
VELMORA_FAMILY(OR3, orGate, 3)
VELMORA_FAMILY(OR4, orGate, 4)
VELMORA_FAMILY(OR5, orGate, 5)
VELMORA_FAMILY(OR6, orGate, 6)
VELMORA_FAMILY(OR7, orGate, 7)
VELMORA_FAMILY(OR8, orGate, 8)
VELMORA_FAMILY(AND2, andGate, 2)
VELMORA_FAMILY(AND3, andGate, 3)
VELMORA_FAMILY(AND4, andGate, 4)
VELMORA_FAMILY(AND5, andGate, 5)
VELMORA_FAMILY(AND6, andGate, 6)
VELMORA_FAMILY(AND7, andGate, 7)
VELMORA_FAMILY(AND8, andGate, 8)
VELMORA_FAMILY(XOR2, xorGate, 2)
VELMORA_FAMILY(XOR3, xorGate, 3)
VELMORA_FAMILY(XOR4, xorGate, 4)
VELMORA_FAMILY(XOR5, xorGate, 5)
VELMORA_FAMILY(XOR6, xorGate, 6)
VELMORA_FAMILY(XOR7, xorGate, 7)
VELMORA_FAMILY(XOR8, xorGate, 8)
