// Conventions every block follows: the call context, truth tests, integer conversions and edges.
#pragma once

#include <cstdint>

#include "velmora/convert.h"
#include "velmora/export.h"
#include "velmora/fbvalue.h"

// A block's entry point, exported under the block's plain name; a family member runs
// rule<n>(in, out).
#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)
#define VELMORA_FAMILY(name, rule, n) \
    VELMORA_BLOCK(name) { rule<n>(in, out); }

namespace velmora::blocks {

// Input k of a block is record 5 + k of the input array; output j is record j.
inline double input(const FBValue *in, int k) { return in[kFBContextRecords + k].value; }
inline void output(FBValue *out, int j, double v) { out[j].value = v; }

// (int)x and (unsigned)x of the block conventions: truncate toward zero, saturate, NaN -> 0.
inline int32_t toInt(double x) { return saturate<int32_t>(x); }
inline uint32_t toUnsigned(double x) { return saturate<uint32_t>(x); }

// The three truth tests; each block uses one of them for its boolean inputs.
inline bool isNonzero(double x) { return x != 0.0; }  // NaN counts as true
inline bool isExactlyOne(double x) { return x == 1.0; }
inline bool isIntOne(double x) { return toInt(x) == 1; }

inline double boolValue(bool b) { return b ? 1.0 : 0.0; }

// prev is the stored integer conversion of the input at the previous call (0 before the first).
inline bool risingEdge(int32_t prev, bool trueNow) { return prev == 0 && trueNow; }
inline bool fallingEdge(int32_t prev, double x) { return prev == 1 && toInt(x) == 0; }

// SHL / ShiftL and SHR / ShiftR (StdBlocks and Logical): out0 = (int)in0 shifted left, or
// right arithmetically, by the low 8 bits of (int)in1.
void shiftLeftBlock(const FBValue *in, FBValue *out);
void shiftRightBlock(const FBValue *in, FBValue *out);

// The three texts of the call context that blocks use, copied out of records 0, 1 and 2.
constexpr int kContextTextMax = sizeof(FBValue::text);  // the record's text field
struct CallTexts {
    char ramDisk[kContextTextMax];
    char tagId[kContextTextMax];
    char logic[kContextTextMax];
};
void copyTexts(const FBValue *in, CallTexts &texts);

}  // namespace velmora::blocks
