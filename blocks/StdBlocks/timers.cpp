// StdBlocks timers TON, TP (whole seconds of qorgetTimeSec) and TOF (low 32 bits of the
// millisecond clock), each keeping its state in a state file. When the clock has been set
// back, a running timer restarts from now.
#include "blockclock.h"
#include "statefile.h"

using namespace velmora::blocks;

namespace {

enum TimerKey { kTrgOld, kTmpTime, kTmpQ, kETime, kState };
constexpr StateKey kTimerKeys[] = {{"TrgOld", KeyKind::Int}, {"TmpTime", KeyKind::Time}, {"TmpQ", KeyKind::Int},
                                   {"ETime", KeyKind::Time}, {"State", KeyKind::Int}};

enum TimerState : int32_t { kIdle = 0, kTiming = 1, kDone = 2 };

struct Timer {
    int32_t trgOld;
    uint32_t start;
    int32_t q;
    uint32_t elapsed;  // the stored elapsed time
    int32_t state;
    double et;         // ET output of this call
};

Timer loadTimer(StateFile &sf, const FBValue *in, const char *block, uint32_t now) {
    loadState(sf, in, block, kTimerKeys);
    Timer t{sf.i(kTrgOld), sf.t(kTmpTime), sf.i(kTmpQ), sf.t(kETime), sf.i(kState), 0.0};
    if (sf.found && !sf.present(kTmpTime))
        t.start = now;  // a file without a start time starts timing from this call
    return t;
}

void saveTimer(StateFile &sf, const Timer &t, double in) {
    sf.i(kTrgOld) = toInt(in);
    sf.t(kTmpTime) = t.start;
    sf.i(kTmpQ) = t.q;
    sf.t(kETime) = t.elapsed;
    sf.i(kState) = t.state;
    saveState(sf);
}

// The timing step of the three timers: e is the time since the start, the timer is done once e
// reaches the preset, and Q is on once done (TON) or while timing (TP, TOF). ET freezes at the
// elapsed time of the last step.
void timingStep(Timer &t, uint32_t now, int32_t preset, bool onWhenDone) {
    const int32_t e = elapsedOrRestart(now, t.start);
    const bool done = e >= preset;
    t.state = done ? kDone : kTiming;
    t.q = done == onWhenDone ? 1 : 0;
    t.elapsed = static_cast<uint32_t>(e);
    t.et = e;
}

// TON and TOF are mirror images: TON times from a rising edge and is reset by a falling one,
// TOF times from a falling edge and is reset by a rising one. Reset: Q = 0 (TON) or 1 (TOF),
// ET 0. Done: Q = 1 (TON) or 0 (TOF), ET as stored.
void delayTimer(Timer &t, uint32_t now, double x, int32_t preset, bool onDelay) {
    const bool rising = risingEdge(t.trgOld, isIntOne(x));
    const bool falling = fallingEdge(t.trgOld, x);
    if (onDelay ? rising : falling) {
        t.start = now;
        timingStep(t, now, preset, onDelay);
    } else if (onDelay ? falling : rising) {
        t.state = kIdle;
        t.q = onDelay ? 0 : 1;
        t.elapsed = 0;
        t.et = 0.0;
    } else if (t.state == kTiming) {
        timingStep(t, now, preset, onDelay);
    } else {
        if (t.state == kDone)
            t.q = onDelay ? 1 : 0;
        t.et = t.elapsed;  // Q and ET repeat what is stored
    }
}

// Pulse: on for PT from each rising edge, to its end whatever IN does.
void pulseTimer(Timer &t, uint32_t now, double x, int32_t preset) {
    if (risingEdge(t.trgOld, isIntOne(x))) {
        t.start = now;  // a new edge restarts a running pulse
        timingStep(t, now, preset, false);
    } else if (t.state == kTiming) {
        timingStep(t, now, preset, false);
    } else if (t.state == kDone && fallingEdge(t.trgOld, x)) {
        t.state = kIdle;
        t.elapsed = 0;
        t.et = 0.0;
    } else {
        t.et = t.elapsed;
    }
}

// One timer call: in0 IN, in1 PT in milliseconds; out0 Q, out1 ET. TON and TP count whole
// seconds (PT becomes (int)(PT / 1000.0)), TOF milliseconds.
enum class TimerKind { OnDelay, Pulse, OffDelay };

void timerBlock(const FBValue *in, FBValue *out, const char *block, TimerKind kind) {
    const bool millis = kind == TimerKind::OffDelay;
    const uint32_t now = millis ? clockMs32() : static_cast<uint32_t>(clockSec());
    StateFile sf;
    Timer t = loadTimer(sf, in, block, now);
    if (millis && !sf.found)
        t.start = now;
    const double x = input(in, 0), pt = input(in, 1);
    const int32_t preset = millis ? toInt(pt) : toInt(pt / 1000.0);
    if (kind == TimerKind::Pulse)
        pulseTimer(t, now, x, preset);
    else
        delayTimer(t, now, x, preset, kind == TimerKind::OnDelay);
    output(out, 0, t.q);
    output(out, 1, t.et);
    saveTimer(sf, t, x);
}

}  // namespace

VELMORA_BLOCK(TON) { timerBlock(in, out, "TON", TimerKind::OnDelay); }
VELMORA_BLOCK(TP) { timerBlock(in, out, "TP", TimerKind::Pulse); }
VELMORA_BLOCK(TOF) { timerBlock(in, out, "TOF", TimerKind::OffDelay); }
