// Bistables and counters that StdBlocks (state files) and ProcBlocks (state tables) both carry:
// one rule per block, with its pins. A rule works on any record with the named int32 fields: a
// ProcBlocks table entry, or a record of references to the values of a state file.
#pragma once

#include "blockcore.h"

namespace velmora::blocks {

// RS (reset wins) and SR (set wins) act on rising edges only. in0 set, in1 reset; out0 Q.
// Fields: setOld, resetOld, q.
enum class Wins { Reset, Set };

template <typename Record>
void bistableBlock(Record &s, const FBValue *in, FBValue *out, Wins wins) {
    const double set = input(in, 0), reset = input(in, 1);
    const bool setEdge = risingEdge(s.setOld, isIntOne(set));
    const bool resetEdge = risingEdge(s.resetOld, isIntOne(reset));
    if (setEdge && resetEdge)
        s.q = wins == Wins::Set ? 1 : 0;
    else if (resetEdge)
        s.q = 0;
    else if (setEdge)
        s.q = 1;
    s.setOld = toInt(set);
    s.resetOld = toInt(reset);
    output(out, 0, s.q);
}

// CTU: in0 CU, in1 R, in2 PV; out0 Q, out1 CV. Fields: cuOld, rstOld, cv, q.
template <typename Record>
void ctuBlock(Record &s, const FBValue *in, FBValue *out) {
    const double cu = input(in, 0), r = input(in, 1);
    const int32_t preset = toInt(input(in, 2));
    if (risingEdge(s.cuOld, isIntOne(cu)))
        s.cv = s.cv < preset ? s.cv + 1 : preset;
    s.q = s.cv >= preset ? 1 : 0;
    if (risingEdge(s.rstOld, isIntOne(r))) {
        s.cv = 0;
        s.q = 0;
    }
    s.cuOld = toInt(cu);
    s.rstOld = toInt(r);
    output(out, 0, s.q);
    output(out, 1, s.cv);
}

// CTD: in0 CD, in1 LD, in2 PV; out0 Q, out1 CV. Fields: cdOld, ldOld, cv, q.
template <typename Record>
void ctdBlock(Record &s, const FBValue *in, FBValue *out) {
    const double cd = input(in, 0), ld = input(in, 1);
    if (risingEdge(s.cdOld, isIntOne(cd)) && s.cv > 0)
        s.cv = s.cv - 1;
    s.q = s.cv <= 0 ? 1 : 0;
    if (risingEdge(s.ldOld, isIntOne(ld))) {
        s.cv = toInt(input(in, 2));
        s.q = 0;
    }
    s.cdOld = toInt(cd);
    s.ldOld = toInt(ld);
    output(out, 0, s.q);
    output(out, 1, s.cv);
}

// CTUD: in0 CU, in1 CD, in2 R, in3 LD, in4 PV; out0 QU, out1 QD, out2 CV.
// Fields: cuOld, cdOld, rstOld, ldOld, cv, qu, qd.
template <typename Record>
void ctudBlock(Record &s, const FBValue *in, FBValue *out) {
    const double cu = input(in, 0), cd = input(in, 1), r = input(in, 2), ld = input(in, 3);
    const int32_t preset = toInt(input(in, 4));
    if (risingEdge(s.rstOld, isIntOne(r)))
        s.cv = 0;
    if (risingEdge(s.ldOld, isIntOne(ld))) {
        s.cv = preset;
    } else {
        if (risingEdge(s.cuOld, isIntOne(cu)) && s.cv < preset)
            s.cv = s.cv + 1;
        if (risingEdge(s.cdOld, isIntOne(cd)) && s.cv > 0)
            s.cv = s.cv - 1;
    }
    s.qu = s.cv >= preset ? 1 : 0;
    s.qd = s.cv <= 0 ? 1 : 0;
    s.cuOld = toInt(cu);
    s.cdOld = toInt(cd);
    s.rstOld = toInt(r);
    s.ldOld = toInt(ld);
    output(out, 0, s.qu);
    output(out, 1, s.qd);
    output(out, 2, s.cv);
}

}  // namespace velmora::blocks
