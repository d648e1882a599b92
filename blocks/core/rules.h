// Rules of the bistables and counters that StdBlocks (state files) and ProcBlocks (state
// tables) both carry, over the state each keeps. Inputs are the raw input values.
#pragma once

#include <cstdint>

namespace velmora::blocks {

struct BistableState {
    int32_t setOld = 0;
    int32_t resetOld = 0;
    int32_t q = 0;
};
// RS: reset wins. SR: set wins. Both act on rising edges only.
void rsStep(BistableState &s, double set, double reset);
void srStep(BistableState &s, double set, double reset);

struct CtuState {
    int32_t cuOld = 0;
    int32_t rstOld = 0;
    int32_t cv = 0;
    int32_t q = 0;
};
void ctuStep(CtuState &s, double cu, double r, double pv);

struct CtdState {
    int32_t cdOld = 0;
    int32_t ldOld = 0;
    int32_t cv = 0;
    int32_t q = 0;
};
void ctdStep(CtdState &s, double cd, double ld, double pv);

struct CtudState {
    int32_t cuOld = 0;
    int32_t cdOld = 0;
    int32_t rstOld = 0;
    int32_t ldOld = 0;
    int32_t cv = 0;
    int32_t qu = 0;
    int32_t qd = 0;
};
void ctudStep(CtudState &s, double cu, double cd, double r, double ld, double pv);

}  // namespace velmora::blocks
