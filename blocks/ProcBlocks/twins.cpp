// ProcBlocks counters and bistables: the rules of their StdBlocks namesakes over state-table
// entries instead of state files.
#include "rules.h"
#include "statetables.h"

using namespace velmora::blocks;

#define VELMORA_BLOCK(name) VELMORA_EXPORT void name(FBValue *in, FBValue *out, FBGroupEntry *)

VELMORA_BLOCK(CTU) {
    bool created;
    CTUState *e = stateEntry(CTUStateTable, CTUStateCount, in, created);
    if (!e)
        return zeroOutputs(out, 2);
    CtuState s{e->cuOld, e->rstOld, e->cv, e->q};
    ctuStep(s, input(in, 0), input(in, 1), input(in, 2));
    output(out, 0, s.q);
    output(out, 1, s.cv);
    e->cuOld = s.cuOld;
    e->rstOld = s.rstOld;
    e->cv = s.cv;
    e->q = s.q;
}

VELMORA_BLOCK(CTD) {
    bool created;
    CTDState *e = stateEntry(CTDStateTable, CTDStateCount, in, created);
    if (!e)
        return zeroOutputs(out, 2);
    CtdState s{e->cdOld, e->ldOld, e->cv, e->q};
    ctdStep(s, input(in, 0), input(in, 1), input(in, 2));
    output(out, 0, s.q);
    output(out, 1, s.cv);
    e->cdOld = s.cdOld;
    e->ldOld = s.ldOld;
    e->cv = s.cv;
    e->q = s.q;
}

VELMORA_BLOCK(CTUD) {
    bool created;
    CTUDState *e = stateEntry(CTUDStateTable, CTUDStateCount, in, created);
    if (!e)
        return zeroOutputs(out, 3);
    CtudState s{e->cuOld, e->cdOld, e->rstOld, e->ldOld, e->cv, e->qu, e->qd};
    ctudStep(s, input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4));
    output(out, 0, s.qu);
    output(out, 1, s.qd);
    output(out, 2, s.cv);
    e->cuOld = s.cuOld;
    e->cdOld = s.cdOld;
    e->rstOld = s.rstOld;
    e->ldOld = s.ldOld;
    e->qu = s.qu;
    e->qd = s.qd;
    e->cv = s.cv;
}

VELMORA_BLOCK(RS) {
    bool created;
    RSState *e = stateEntry(RSStateTable, RSStateCount, in, created);
    if (!e)
        return zeroOutputs(out, 1);
    BistableState s{e->sOld, e->r1Old, e->q1};
    rsStep(s, input(in, 0), input(in, 1));
    output(out, 0, s.q);
    e->sOld = s.setOld;
    e->r1Old = s.resetOld;
    e->q1 = s.q;
}

VELMORA_BLOCK(SR) {
    bool created;
    SRState *e = stateEntry(SRStateTable, SRStateCount, in, created);
    if (!e)
        return zeroOutputs(out, 1);
    BistableState s{e->s1Old, e->rOld, e->q1};
    srStep(s, input(in, 0), input(in, 1));
    output(out, 0, s.q);
    e->s1Old = s.setOld;
    e->rOld = s.resetOld;
    e->q1 = s.q;
}
