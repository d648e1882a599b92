// ProcBlocks controllers PID, Integral and Derivative and the analogue filters Filter,
// RawAFilter and RawAFilterLP, each keeping its state in its block type's state table.
#include <cmath>

#include "blockclock.h"
#include "statetables.h"

using namespace velmora::blocks;

namespace {

constexpr float kFilterPercent = 100.0f;
constexpr double kPidDeadBand = 0.01;  // errors below this magnitude count as 0
constexpr int64_t kLpHoldSeconds = 5;  // RawAFilterLP holds while at most this much has passed

// Time step in seconds since the entry's time reference, with millisecond resolution, on the
// 32-bit wrap-around clock; the reference moves to now at every call. A clock set back gives 0.
// A new entry takes the same reading as its reference, so its first step is exactly 0.
double timeStep(int64_t &timeRef, bool created) {
    const int64_t now = static_cast<int32_t>(clockMs32());  // sign-extended low 32 bits
    if (created)
        timeRef = now;
    const int32_t elapsed = elapsedLow32OrRestart(now, timeRef);
    timeRef = now;
    return elapsed / 1000.0;
}

// A disabled filter writes 0.0 and stores 0.0 in `stored`; returns whether it was disabled.
bool disabled(const FBValue *in, FBValue *out, double &stored) {
    if (isIntOne(input(in, 0)))
        return false;
    stored = 0.0;
    output(out, 0, 0.0);
    return true;
}

}  // namespace

VELMORA_BLOCK(PID) {
    bool created;
    PIDState *s = blockEntry(PIDStateTable, PIDStateCount, in, out, 2, created);
    if (!s)
        return;
    const double dt = timeStep(s->timeRef, created);
    if (!isIntOne(input(in, 0))) {
        // The integral and the previous error stay; the time reference moved, so a disabled
        // period is not integrated when the block is enabled again.
        s->lastOutput = 0.0;
        s->inRange = 0;
        output(out, 0, 0.0);
        output(out, 1, 0.0);
        return;
    }
    const double x1 = input(in, 1), x2 = input(in, 2), kp = input(in, 3), ki = input(in, 4), kd = input(in, 5);
    const double bias = input(in, 6), outMin = input(in, 7), outMax = input(in, 8);
    double e = x2 - x1;
    if (std::fabs(e) < kPidDeadBand)
        e = 0.0;
    // Within one millisecond there is no step: the integral does not grow and the derivative
    // term is left out.
    if (dt > 0.0)
        s->integral = s->integral + (s->prevError + e) * 0.5 * dt;
    double u = e * kp + s->integral * ki;
    if (dt > 0.0)
        u = u + ((s->prevError - e) / dt) * kd;
    u = u + bias;
    double y = u;
    int32_t inRange = 0;
    if (outMin < u && u < outMax)
        inRange = 1;
    else if (u < outMin)
        y = outMin;
    else if (u > outMax)
        y = outMax;
    output(out, 0, y);
    output(out, 1, inRange);
    s->lastOutput = y;
    s->inRange = inRange;
    s->prevError = e;
}

namespace {

// Integral and Derivative: in0 EN, in1 X; out0 what rule(entry, X, dt) gives while enabled,
// else 0.0. X becomes the previous input and out0 the last output in both cases.
template <typename Entry, int N, typename Rule>
void inputStep(Entry (&table)[N], int &count, const FBValue *in, FBValue *out, Rule rule) {
    bool created;
    Entry *s = blockEntry(table, count, in, out, 1, created);
    if (!s)
        return;
    const double dt = timeStep(s->timeRef, created);
    const double x = input(in, 1);
    const double y = isIntOne(input(in, 0)) ? rule(*s, x, dt) : 0.0;
    output(out, 0, y);
    s->prevInput = x;
    s->lastOutput = y;
}

}  // namespace

VELMORA_BLOCK(Integral) {
    inputStep(IntegralStateTable, IntegralStateCount, in, out, [in](IntegralState &s, double x, double dt) {
        if (dt > 0.0)
            s.integral = s.integral + ((s.prevInput + x) * 0.5) * dt;
        return s.integral + input(in, 2);
    });
}

// The previous input minus the current one over dt; with no step the last output repeats.
VELMORA_BLOCK(Derivative) {
    inputStep(DerivativeStateTable, DerivativeStateCount, in, out, [](DerivativeState &s, double x, double dt) {
        return dt > 0.0 ? (s.prevInput - x) / dt : s.lastOutput;
    });
}

// Passes a value only when it has moved by at least Pct percent of the span |B - A|.
VELMORA_BLOCK(Filter) {
    FilterState *s = blockEntry(FilterStateTable, FilterStateCount, in, out, 1);
    if (!s || disabled(in, out, s->lastOutput))
        return;
    const float x = static_cast<float>(input(in, 1));
    const float last = static_cast<float>(s->lastPassed);
    const float dev = std::fabs(x - last);
    const float span = std::fabs(static_cast<float>(input(in, 4)) - static_cast<float>(input(in, 3)));
    const float r = static_cast<float>(static_cast<double>(dev) / static_cast<double>(span) * kFilterPercent);
    const float value = static_cast<float>(input(in, 2)) <= r ? x : last;
    output(out, 0, value);
    s->lastPassed = value;
    s->lastOutput = value;
}

// Suppresses changes smaller than Thr.
VELMORA_BLOCK(RawAFilter) {
    RawAFilterState *s = blockEntry(RawAFilterStateTable, RawAFilterStateCount, in, out, 1);
    if (!s || disabled(in, out, s->prevOutput))
        return;
    const float x = static_cast<float>(input(in, 1));
    const float d = std::fabs(x - static_cast<float>(s->prevOutput));
    const float value = static_cast<float>(input(in, 2)) <= d ? x : static_cast<float>(s->hold);
    output(out, 0, value);
    s->hold = value;
    s->prevOutput = value;
}

// Spike filter: a jump of at least Thr is held back for six seconds; after that the input is
// taken only when it has come back within Thr of the held value.
VELMORA_BLOCK(RawAFilterLP) {
    bool created;
    RawAFilterLPState *s = blockEntry(RawAFilterLPStateTable, RawAFilterLPStateCount, in, out, 1, created);
    if (!s)
        return;
    const int64_t now = clockSec();
    if (created)
        s->holdStart = now;
    if (disabled(in, out, s->lastOutput))
        return;
    const double x = input(in, 1), thr = input(in, 2);
    const double d = static_cast<float>(std::fabs(x - s->held));
    double y = s->lastOutput;
    auto accept = [&] {
        y = x;
        s->held = x;
        s->state = 0;
    };
    auto hold = [&] {
        s->holdStart = now;
        s->state = 1;
        y = s->held;
    };
    if (s->state == 0) {
        if (s->held == 0.0 || d < thr)
            accept();
        else
            hold();
    } else if (s->state == 1) {
        const int64_t elapsed = elapsedOrRestart(now, s->holdStart);
        if (elapsed > kLpHoldSeconds) {
            if (d < thr)
                accept();
            else
                hold();
        }
    }
    output(out, 0, y);
    s->lastOutput = y;
}
