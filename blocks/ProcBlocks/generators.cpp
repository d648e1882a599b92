// ProcBlocks signal generators PulseGen, PulseGen2, RampGen, RampGen2, SinGen and the value
// watchdog WDT. A clock set back restarts a running phase from now.
#include <cmath>

#include "blockclock.h"
#include "statetables.h"

using namespace velmora::blocks;

namespace {

constexpr double kDegreesToRadians = 6.283185307179586 / 360.0;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kWdtTiming = 10;

// The enable scheme of every generator: a start is EN rising from a stored 0, running is EN
// staying true after a stored 1, anything else is idle.
enum class Phase { Start, Running, Idle };

Phase phaseOf(int32_t prevEn, double en) {
    if (!isIntOne(en))
        return Phase::Idle;
    if (prevEn == 0)
        return Phase::Start;
    return prevEn == 1 ? Phase::Running : Phase::Idle;
}

// Milliseconds since a 64-bit start on the 32-bit wrap-around clock.
int32_t elapsedMs(int64_t &start, int64_t now) {
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
    if (d < 0) {
        start = now;
        return 0;
    }
    return d;
}

// Half periods of PulseGen; Ton / Toff of PulseGen2.
void pulseGen(PulseGenState *s, bool created, const FBValue *in, FBValue *out, bool twoTimes) {
    const int64_t now = clockMs();
    if (created)
        s->phaseStart = now;
    const double en = input(in, 0);
    double y = 0.0;
    switch (phaseOf(s->prevEn, en)) {
    case Phase::Start:
        s->phaseStart = now;
        s->outState = 1;
        y = 1.0;
        break;
    case Phase::Running: {
        const int32_t e = elapsedMs(s->phaseStart, now);
        const bool high = s->outState == 1;
        const int32_t len = toInt(twoTimes ? (high ? input(in, 1) : input(in, 2)) : input(in, 1));
        if (e < len) {
            y = s->outState;
        } else {
            s->outState = high ? 0 : 1;
            s->phaseStart = now;
            y = s->outState;
        }
        break;
    }
    case Phase::Idle:
        s->outState = 0;
        break;
    }
    output(out, 0, y);
    s->prevEn = toInt(en);
}

}  // namespace

#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)

VELMORA_BLOCK(PulseGen) {
    bool created;
    PulseGenState *s = stateEntry(PulseGenStateTable, PulseGenStateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    pulseGen(s, created, in, out, false);
}

VELMORA_BLOCK(PulseGen2) {
    bool created;
    PulseGen2State *s = stateEntry(PulseGen2StateTable, PulseGen2StateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    pulseGen(s, created, in, out, true);
}

// Sawtooth in whole-second steps of tan(angle), back to 0 after T.
VELMORA_BLOCK(RampGen) {
    bool created;
    RampGenState *s = stateEntry(RampGenStateTable, RampGenStateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    const int64_t now = clockSec();
    const double en = input(in, 0);
    double y = 0.0;
    switch (phaseOf(s->prevEn, en)) {
    case Phase::Start:
        s->rampStart = now;
        break;
    case Phase::Running: {
        const int64_t e = elapsedOrRestart(now, s->rampStart);
        if (e < toInt(input(in, 1) / 1000.0))
            y = std::tan(input(in, 2) * kDegreesToRadians) * static_cast<double>(e);
        else
            s->rampStart = now;
        break;
    }
    case Phase::Idle:
        break;
    }
    output(out, 0, y);
    s->lastOutput = y;
    s->prevEn = toInt(en);
}

// Triangle: rises for T, then falls for T, holding the last value at each turn.
VELMORA_BLOCK(RampGen2) {
    bool created;
    RampGen2State *s = stateEntry(RampGen2StateTable, RampGen2StateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    const int64_t now = clockSec();
    const double en = input(in, 0);
    double y = 0.0;
    switch (phaseOf(s->prevEn, en)) {
    case Phase::Start:
        s->rampStart = now;
        break;
    case Phase::Running: {
        const int32_t ts = toInt(input(in, 1) / 1000.0);
        const int64_t e = elapsedOrRestart(now, s->rampStart);
        const double slope = std::tan(input(in, 2) * kDegreesToRadians);
        if (e < ts) {
            y = s->direction == 0 ? slope * static_cast<double>(e) : slope * ts - slope * static_cast<double>(e);
        } else {
            s->direction = s->direction == 0 ? 1 : 0;
            s->rampStart = now;
            y = s->lastOutput;
        }
        break;
    }
    case Phase::Idle:
        break;
    }
    output(out, 0, y);
    s->lastOutput = y;
    s->prevEn = toInt(en);
}

// sin(pi * F * t) sampled at whole seconds since the start.
VELMORA_BLOCK(SinGen) {
    bool created;
    SinGenState *s = stateEntry(SinGenStateTable, SinGenStateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    const int64_t now = clockSec();
    const double en = input(in, 0);
    double y = 0.0;
    switch (phaseOf(s->prevEn, en)) {
    case Phase::Start:
        s->start = now;
        break;
    case Phase::Running: {
        const int64_t e = elapsedOrRestart(now, s->start);
        y = std::sin((input(in, 1) * kPi) * static_cast<double>(e));
        break;
    }
    case Phase::Idle:
        break;
    }
    output(out, 0, y);
    s->lastOutput = y;
    s->prevEn = toInt(en);
}

// 1.0 once the watched value has stayed the same for T, counted from the second call that
// sees it.
VELMORA_BLOCK(WDT) {
    bool created;
    WDTState *s = stateEntry(WDTStateTable, WDTStateCount, in, created);
    if (!s)
        return zeroOutputs(out, 1);
    const int64_t now = clockSec();
    const int32_t v = toInt(input(in, 0));
    auto timing = [&] {
        const int64_t e = elapsedOrRestart(now, s->start);
        s->output = e >= toInt(input(in, 1) / 1000.0) ? 1 : 0;
    };
    if (s->status == 0 && v == s->prevValue) {
        s->start = now;
        s->status = kWdtTiming;
        timing();
    } else if (v != s->prevValue) {
        s->status = 0;
        s->output = 0;
    } else if (s->status == kWdtTiming) {
        timing();
    }
    s->prevValue = v;
    output(out, 0, s->output);
}
