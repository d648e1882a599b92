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
        const int32_t e = elapsedLow32OrRestart(now, s->phaseStart);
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

// The generators on the seconds clock: a start takes now as the start and writes 0.0, a
// running call writes what wave(entry, whole seconds since the start, now) gives, an idle one
// writes 0.0 and keeps the start. The output is stored as the last output.
template <typename Entry, int N, typename Wave>
void secondsGen(Entry (&table)[N], int &count, const FBValue *in, FBValue *out, Wave wave) {
    Entry *s = blockEntry(table, count, in, out, 1);
    if (!s)
        return;
    const int64_t now = clockSec();
    const double en = input(in, 0);
    double y = 0.0;
    switch (phaseOf(s->prevEn, en)) {
    case Phase::Start:
        s->start = now;
        break;
    case Phase::Running:
        y = wave(*s, elapsedOrRestart(now, s->start), now);
        break;
    case Phase::Idle:
        break;
    }
    output(out, 0, y);
    s->lastOutput = y;
    s->prevEn = toInt(en);
}

double slopeOf(const FBValue *in) { return std::tan(input(in, 2) * kDegreesToRadians); }

}  // namespace

VELMORA_BLOCK(PulseGen) {
    bool created;
    if (PulseGenState *s = blockEntry(PulseGenStateTable, PulseGenStateCount, in, out, 1, created))
        pulseGen(s, created, in, out, false);
}

VELMORA_BLOCK(PulseGen2) {
    bool created;
    if (PulseGen2State *s = blockEntry(PulseGen2StateTable, PulseGen2StateCount, in, out, 1, created))
        pulseGen(s, created, in, out, true);
}

// Sawtooth in whole-second steps of tan(angle), back to 0 after T.
VELMORA_BLOCK(RampGen) {
    secondsGen(RampGenStateTable, RampGenStateCount, in, out, [in](RampGenState &s, int64_t e, int64_t now) {
        if (e < toInt(input(in, 1) / 1000.0))
            return slopeOf(in) * static_cast<double>(e);
        s.start = now;
        return 0.0;
    });
}

// Triangle: rises for T, then falls for T, holding the last value at each turn.
VELMORA_BLOCK(RampGen2) {
    secondsGen(RampGen2StateTable, RampGen2StateCount, in, out, [in](RampGen2State &s, int64_t e, int64_t now) {
        const int32_t ts = toInt(input(in, 1) / 1000.0);
        const double slope = slopeOf(in);
        if (e < ts)
            return s.direction == 0 ? slope * static_cast<double>(e) : slope * ts - slope * static_cast<double>(e);
        s.direction = s.direction == 0 ? 1 : 0;
        s.start = now;
        return s.lastOutput;
    });
}

// sin(pi * F * t) sampled at whole seconds since the start.
VELMORA_BLOCK(SinGen) {
    secondsGen(SinGenStateTable, SinGenStateCount, in, out, [in](SinGenState &, int64_t e, int64_t) {
        return std::sin((input(in, 1) * kPi) * static_cast<double>(e));
    });
}

// 1.0 once the watched value has stayed the same for T, counted from the second call that
// sees it.
VELMORA_BLOCK(WDT) {
    WDTState *s = blockEntry(WDTStateTable, WDTStateCount, in, out, 1);
    if (!s)
        return;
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
