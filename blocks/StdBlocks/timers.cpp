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

void repeatStored(Timer &t) { t.et = t.elapsed; }

// On delay: Q comes on once PT (whole seconds) has passed; ET freezes there.
void tonTiming(Timer &t, uint32_t now, double pt) {
    const int32_t e = elapsedOrRestart(now, t.start);
    if (e >= toInt(pt / 1000.0)) {
        t.q = 1;
        t.state = kDone;
    } else {
        t.q = 0;
        t.state = kTiming;
    }
    t.elapsed = static_cast<uint32_t>(e);
    t.et = e;
}

// Pulse: Q is on for PT (whole seconds) from the rising edge.
void tpTiming(Timer &t, uint32_t now, double pt) {
    const int32_t e = elapsedOrRestart(now, t.start);
    t.elapsed = static_cast<uint32_t>(e);
    if (e < toInt(pt / 1000.0)) {
        t.q = 1;
        t.state = kTiming;
    } else {
        t.q = 0;
        t.state = kDone;
    }
    t.et = e;
}

// Off delay in milliseconds on the 32-bit wrap-around clock.
void tofTiming(Timer &t, uint32_t now, double pt) {
    const int32_t e = elapsedOrRestart(now, t.start);
    if (e < toInt(pt)) {
        t.q = 1;
        t.state = kTiming;
    } else {
        t.q = 0;
        t.state = kDone;
    }
    t.elapsed = static_cast<uint32_t>(e);
    t.et = e;
}

}  // namespace

#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)

VELMORA_BLOCK(TON) {
    const uint32_t now = static_cast<uint32_t>(clockSec());
    StateFile sf;
    Timer t = loadTimer(sf, in, "TON", now);
    const double x = input(in, 0), pt = input(in, 1);
    if (risingEdge(t.trgOld, isIntOne(x))) {
        t.start = now;
        tonTiming(t, now, pt);
    } else if (fallingEdge(t.trgOld, x)) {
        t.state = kIdle;
        t.q = 0;
        t.elapsed = 0;
        t.et = 0.0;
    } else if (t.state == kTiming) {
        tonTiming(t, now, pt);
    } else if (t.state == kDone) {
        t.q = 1;
        repeatStored(t);
    } else {
        repeatStored(t);
    }
    output(out, 0, t.q);
    output(out, 1, t.et);
    saveTimer(sf, t, x);
}

VELMORA_BLOCK(TP) {
    const uint32_t now = static_cast<uint32_t>(clockSec());
    StateFile sf;
    Timer t = loadTimer(sf, in, "TP", now);
    const double x = input(in, 0), pt = input(in, 1);
    if (risingEdge(t.trgOld, isIntOne(x))) {
        t.start = now;  // a new edge restarts a running pulse
        tpTiming(t, now, pt);
    } else if (t.state == kTiming) {
        tpTiming(t, now, pt);
    } else if (t.state == kDone && fallingEdge(t.trgOld, x)) {
        t.state = kIdle;
        t.elapsed = 0;
        t.et = 0.0;
    } else {
        repeatStored(t);
    }
    output(out, 0, t.q);
    output(out, 1, t.et);
    saveTimer(sf, t, x);
}

VELMORA_BLOCK(TOF) {
    const uint32_t now = clockMs32();
    StateFile sf;
    Timer t = loadTimer(sf, in, "TOF", now);
    const double x = input(in, 0), pt = input(in, 1);
    if (!sf.found)
        t.start = now;
    if (risingEdge(t.trgOld, isIntOne(x))) {
        t.q = 1;
        t.state = kIdle;
        t.elapsed = 0;
        t.et = 0.0;
    } else if (fallingEdge(t.trgOld, x)) {
        t.start = now;
        tofTiming(t, now, pt);
    } else if (t.state == kTiming) {
        tofTiming(t, now, pt);
    } else if (t.state == kDone) {
        t.q = 0;
        repeatStored(t);
    } else {
        repeatStored(t);
    }
    output(out, 0, t.q);
    output(out, 1, t.et);
    saveTimer(sf, t, x);
}
