// StdBlocks bistables, edge detectors and counters, each keeping its state in a state file.
#include "rules.h"
#include "statefile.h"

using namespace velmora::blocks;

namespace {

constexpr StateKey kRsKeys[] = {{"SOld", KeyKind::Int}, {"R1Old", KeyKind::Int}, {"Q1", KeyKind::Int}};
constexpr StateKey kSrKeys[] = {{"S1Old", KeyKind::Int}, {"ROld", KeyKind::Int}, {"Q1", KeyKind::Int}};
constexpr StateKey kTrigKeys[] = {{"TrgOld", KeyKind::Int}, {"TmpQ", KeyKind::Int}};
constexpr StateKey kCtuKeys[] = {{"RstOld", KeyKind::Int}, {"CUOld", KeyKind::Int}, {"TmpQ", KeyKind::Int},
                                 {"TmpOutCount", KeyKind::Int}};
constexpr StateKey kCtdKeys[] = {{"LDOld", KeyKind::Int}, {"CDOld", KeyKind::Int}, {"TmpQ", KeyKind::Int},
                                 {"TmpCV", KeyKind::Int}};
constexpr StateKey kCtudKeys[] = {{"RstOld", KeyKind::Int}, {"LDOld", KeyKind::Int}, {"CUOld", KeyKind::Int},
                                  {"CDOld", KeyKind::Int}, {"TmpQU", KeyKind::Int}, {"TmpQD", KeyKind::Int},
                                  {"TmpCV", KeyKind::Int}};

// Both bistables store (previous set, previous reset, Q) in this key order.
template <void (*Step)(BistableState &, double, double)>
void bistable(const FBValue *in, FBValue *out, const char *block, const StateKey (&keys)[3]) {
    StateFile sf;
    loadState(sf, in, block, keys);
    BistableState s{sf.i(0), sf.i(1), sf.i(2)};
    Step(s, input(in, 0), input(in, 1));
    output(out, 0, s.q);
    sf.i(0) = s.setOld;
    sf.i(1) = s.resetOld;
    sf.i(2) = s.q;
    saveState(sf);
}

template <bool Rising>
void trigger(const FBValue *in, FBValue *out, const char *block) {
    StateFile sf;
    loadState(sf, in, block, kTrigKeys);
    const double clk = input(in, 0);
    const int32_t old = sf.i(0);
    const bool q = Rising ? risingEdge(old, isIntOne(clk)) : fallingEdge(old, clk);
    output(out, 0, boolValue(q));
    sf.i(0) = toInt(clk);
    sf.i(1) = q ? 1 : 0;
    saveState(sf);
}

}  // namespace

#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)

VELMORA_BLOCK(RS) { bistable<rsStep>(in, out, "RS", kRsKeys); }
VELMORA_BLOCK(SR) { bistable<srStep>(in, out, "SR", kSrKeys); }
VELMORA_BLOCK(R_TRIG) { trigger<true>(in, out, "R_TRIG"); }
VELMORA_BLOCK(F_TRIG) { trigger<false>(in, out, "F_TRIG"); }

VELMORA_BLOCK(CTU) {
    StateFile sf;
    loadState(sf, in, "CTU", kCtuKeys);
    CtuState s;
    s.rstOld = sf.i(0);
    s.cuOld = sf.i(1);
    s.cv = sf.i(3);
    ctuStep(s, input(in, 0), input(in, 1), input(in, 2));
    output(out, 0, s.q);
    output(out, 1, s.cv);
    sf.i(0) = s.rstOld;
    sf.i(1) = s.cuOld;
    sf.i(2) = s.q;
    sf.i(3) = s.cv;
    saveState(sf);
}

VELMORA_BLOCK(CTD) {
    StateFile sf;
    loadState(sf, in, "CTD", kCtdKeys);
    CtdState s;
    s.ldOld = sf.i(0);
    s.cdOld = sf.i(1);
    s.cv = sf.i(3);
    ctdStep(s, input(in, 0), input(in, 1), input(in, 2));
    output(out, 0, s.q);
    output(out, 1, s.cv);
    sf.i(0) = s.ldOld;
    sf.i(1) = s.cdOld;
    sf.i(2) = s.q;
    sf.i(3) = s.cv;
    saveState(sf);
}

VELMORA_BLOCK(CTUD) {
    StateFile sf;
    loadState(sf, in, "CTUD", kCtudKeys);
    CtudState s;
    s.rstOld = sf.i(0);
    s.ldOld = sf.i(1);
    s.cuOld = sf.i(2);
    s.cdOld = sf.i(3);
    s.cv = sf.i(6);
    ctudStep(s, input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4));
    output(out, 0, s.qu);
    output(out, 1, s.qd);
    output(out, 2, s.cv);
    sf.i(0) = s.rstOld;
    sf.i(1) = s.ldOld;
    sf.i(2) = s.cuOld;
    sf.i(3) = s.cdOld;
    sf.i(4) = s.qu;
    sf.i(5) = s.qd;
    sf.i(6) = s.cv;
    saveState(sf);
}
