// Bistable and counter rules shared by StdBlocks and ProcBlocks (integer-one truth test).
#include "rules.h"

#include "blockcore.h"

namespace velmora::blocks {

// Reset is tested first, so it wins when both edges come in one call. A held input makes no edge:
// a set edge while reset stays at 1 still turns Q on.
void rsStep(BistableState &s, double set, double reset) {
    const bool setEdge = risingEdge(s.setOld, isIntOne(set));
    const bool resetEdge = risingEdge(s.resetOld, isIntOne(reset));
    if (resetEdge)
        s.q = 0;
    else if (setEdge)
        s.q = 1;
    // Only a stored 0 arms the next edge, so an input going from 2 to 1 makes none.
    s.setOld = toInt(set);
    s.resetOld = toInt(reset);
}

void srStep(BistableState &s, double set, double reset) {
    const bool setEdge = risingEdge(s.setOld, isIntOne(set));
    const bool resetEdge = risingEdge(s.resetOld, isIntOne(reset));
    if (setEdge)
        s.q = 1;
    else if (resetEdge)
        s.q = 0;
    s.setOld = toInt(set);
    s.resetOld = toInt(reset);
}

void ctuStep(CtuState &s, double cu, double r, double pv) {
    const int32_t preset = toInt(pv);
    // At or above the preset an edge pulls CV to it: CV 5 with PV lowered to 3 becomes 3.
    if (risingEdge(s.cuOld, isIntOne(cu)))
        s.cv = s.cv < preset ? s.cv + 1 : preset;
    s.q = s.cv >= preset ? 1 : 0;
    if (risingEdge(s.rstOld, isIntOne(r))) {
        s.cv = 0;
        s.q = 0;
    }
    s.cuOld = toInt(cu);
    s.rstOld = toInt(r);
}

void ctdStep(CtdState &s, double cd, double ld, double pv) {
    if (risingEdge(s.cdOld, isIntOne(cd)) && s.cv > 0)
        s.cv = s.cv - 1;
    s.q = s.cv <= 0 ? 1 : 0;
    // Loading after the Q test leaves Q at 0 for this call, even when PV is 0.
    if (risingEdge(s.ldOld, isIntOne(ld))) {
        s.cv = toInt(pv);
        s.q = 0;
    }
    s.cdOld = toInt(cd);
    s.ldOld = toInt(ld);
}

void ctudStep(CtudState &s, double cu, double cd, double r, double ld, double pv) {
    const int32_t preset = toInt(pv);
    if (risingEdge(s.rstOld, isIntOne(r)))
        s.cv = 0;
    // Load overrides the reset above and skips both counts, whose edges are still used up by the
    // stores below.
    if (risingEdge(s.ldOld, isIntOne(ld))) {
        s.cv = preset;
    } else {
        // Reset does not block counting: with R and CU edges together and PV 3, CV 5 becomes 0,
        // then 1.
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
}

}  // namespace velmora::blocks
