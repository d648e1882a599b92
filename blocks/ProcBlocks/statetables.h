// ProcBlocks state tables: one fixed table per block type with state, keyed by the instance's
// StaticTagID, exported together with its count of entries in use (0 at load).
#pragma once

#include <cstdint>
#include <cstring>

#include "blockcore.h"

constexpr int kStateTableCapacity = 128;     // entries of every table but ChkTripClose4's
constexpr int kInterlockTableCapacity = 32;  // entries of ChkTripClose4StateTable
constexpr int kStaticTagIdSize = 32;         // the id field of an entry, NUL-terminated

struct PIDState {
    char StaticTagID[kStaticTagIdSize];
    double lastOutput;
    int32_t inRange;
    double prevError;
    int64_t timeRef;  // low 32 bits of the millisecond clock, sign-extended
    double integral;
};
struct IntegralState {
    char StaticTagID[kStaticTagIdSize];
    double lastOutput;
    double prevInput;
    int64_t timeRef;
    double integral;
};
struct DerivativeState {
    char StaticTagID[kStaticTagIdSize];
    double lastOutput;
    double prevInput;
    int64_t timeRef;
};
struct FilterState {
    char StaticTagID[kStaticTagIdSize];
    double lastPassed;  // a single-precision value
    double lastOutput;
};
struct RawAFilterState {
    char StaticTagID[kStaticTagIdSize];
    double hold;        // single-precision values
    double prevOutput;
};
struct RawAFilterLPState {
    char StaticTagID[kStaticTagIdSize];
    double held;
    double lastOutput;
    int64_t holdStart;  // whole seconds
    int32_t state;      // 0 following, 1 holding
};
struct PulseGenState {
    char StaticTagID[kStaticTagIdSize];
    int32_t prevEn;
    int64_t phaseStart;  // milliseconds
    int32_t outState;
};
struct RampGenState {
    char StaticTagID[kStaticTagIdSize];
    int32_t prevEn;
    int64_t start;  // whole seconds
    double lastOutput;
};
struct RampGen2State {
    char StaticTagID[kStaticTagIdSize];
    int32_t prevEn;
    int64_t start;
    double lastOutput;
    int32_t direction;  // 0 rising, other falling
};
struct WDTState {
    char StaticTagID[kStaticTagIdSize];
    int32_t prevValue;
    int64_t start;  // whole seconds
    int32_t output;
    int32_t status;  // 0 changed, 10 timing
};
struct CTUState {
    char StaticTagID[kStaticTagIdSize];
    int32_t cuOld, rstOld, cv, q;
};
struct CTDState {
    char StaticTagID[kStaticTagIdSize];
    int32_t cdOld, ldOld, q, cv;
};
struct CTUDState {
    char StaticTagID[kStaticTagIdSize];
    int32_t cuOld, cdOld, rstOld, ldOld, qu, qd, cv;
};
struct RSState {
    char StaticTagID[kStaticTagIdSize];
    int32_t setOld, resetOld, q;  // previous S (S1 for SR), previous R1 (R for SR), Q1
};
struct ChkTripClose4State {
    char StaticTagID[kStaticTagIdSize];
    int32_t state;        // 0 idle, 1 a first command active, 2 a second command active
    int32_t outFirst[4];  // stored out1, out3, out5, out7
    int32_t outSecond[4]; // stored out2, out4, out6, out8
    int32_t out0;
    int32_t firstDevice;  // 1 .. 4, 0 when none
    int32_t secondDevice;
};

using PulseGen2State = PulseGenState;  // the same fields
using SinGenState = RampGenState;      // the same fields
using SRState = RSState;

// Exported data: visible like the blocks, unmangled through extern "C".
#define VELMORA_TABLE_API __attribute__((visibility("default")))
#define VELMORA_STATE_TABLE(Block, capacity)                               \
    extern "C" VELMORA_TABLE_API Block##State Block##StateTable[capacity]; \
    extern "C" VELMORA_TABLE_API int Block##StateCount;

// Every table with its capacity.
#define VELMORA_STATE_TABLES(X)                                                                   \
    X(PulseGen, kStateTableCapacity) X(PulseGen2, kStateTableCapacity) X(RampGen, kStateTableCapacity) \
    X(RampGen2, kStateTableCapacity) X(SinGen, kStateTableCapacity) X(CTU, kStateTableCapacity)        \
    X(CTD, kStateTableCapacity) X(CTUD, kStateTableCapacity) X(PID, kStateTableCapacity)               \
    X(Integral, kStateTableCapacity) X(Derivative, kStateTableCapacity) X(Filter, kStateTableCapacity) \
    X(RawAFilter, kStateTableCapacity) X(RawAFilterLP, kStateTableCapacity) X(WDT, kStateTableCapacity) \
    X(RS, kStateTableCapacity) X(SR, kStateTableCapacity) X(ChkTripClose4, kInterlockTableCapacity)

VELMORA_STATE_TABLES(VELMORA_STATE_TABLE)

namespace velmora::blocks {

// The state-table cycle: finds the entry of the call's StaticTagID, or makes a new one at the
// end (created = true; the entry is zeroed apart from its id). Returns nullptr when the table
// is full or the id does not fit an entry; such an instance keeps no state.
template <typename Entry, int N>
Entry *stateEntry(Entry (&table)[N], int &count, const FBValue *in, bool &created) {
    created = false;
    CallTexts texts;
    copyTexts(in, texts);
    if (std::strlen(texts.tagId) >= static_cast<size_t>(kStaticTagIdSize))
        return nullptr;
    if (count < 0 || count > N)
        count = count < 0 ? 0 : N;
    for (int k = 0; k < count; ++k)
        if (std::strcmp(table[k].StaticTagID, texts.tagId) == 0)
            return &table[k];
    if (count == N)
        return nullptr;
    Entry &e = table[count++];
    e = Entry{};
    std::memcpy(e.StaticTagID, texts.tagId, std::strlen(texts.tagId) + 1);
    created = true;
    return &e;
}

// The entry of a block that writes nOut outputs: as stateEntry, and an instance that gets no
// entry writes 0.0 to each of its outputs (the caller then returns).
template <typename Entry, int N>
Entry *blockEntry(Entry (&table)[N], int &count, const FBValue *in, FBValue *out, int nOut, bool &created) {
    Entry *e = stateEntry(table, count, in, created);
    if (!e)
        for (int j = 0; j < nOut; ++j)
            output(out, j, 0.0);
    return e;
}

template <typename Entry, int N>
Entry *blockEntry(Entry (&table)[N], int &count, const FBValue *in, FBValue *out, int nOut) {
    bool created;
    return blockEntry(table, count, in, out, nOut, created);
}

}  // namespace velmora::blocks
