// Every ProcBlocks block, declared once, with the inputs it reads and the outputs it writes.
#include "catalogue.h"

#define PROC_BLOCKS(X)                                                                           \
    X(PID, 9, 2) X(Integral, 3, 1) X(Derivative, 2, 1) X(Filter, 5, 1) X(RawAFilter, 3, 1)       \
    X(RawAFilterLP, 3, 1) X(PulseGen, 2, 1) X(PulseGen2, 3, 1) X(RampGen, 3, 1) X(RampGen2, 3, 1) \
    X(SinGen, 2, 1) X(WDT, 2, 1) X(CTU, 3, 2) X(CTD, 3, 2) X(CTUD, 5, 3) X(RS, 2, 1) X(SR, 2, 1)  \
    X(ChkTripClose4, 9, 9)

PROC_BLOCKS(BLOCKHOST_DECLARE)

const std::vector<blockhost::Block> &procBlocks() {
    static const std::vector<blockhost::Block> catalogue = {PROC_BLOCKS(BLOCKHOST_ENTRY)};
    return catalogue;
}
