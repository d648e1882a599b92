// ProcBlocks counters and bistables: the rules of their StdBlocks namesakes over state-table
// entries instead of state files.
#include "rules.h"
#include "statetables.h"

using namespace velmora::blocks;

VELMORA_BLOCK(CTU) {
    if (CTUState *e = blockEntry(CTUStateTable, CTUStateCount, in, out, 2))
        ctuBlock(*e, in, out);
}

VELMORA_BLOCK(CTD) {
    if (CTDState *e = blockEntry(CTDStateTable, CTDStateCount, in, out, 2))
        ctdBlock(*e, in, out);
}

VELMORA_BLOCK(CTUD) {
    if (CTUDState *e = blockEntry(CTUDStateTable, CTUDStateCount, in, out, 3))
        ctudBlock(*e, in, out);
}

VELMORA_BLOCK(RS) {
    if (RSState *e = blockEntry(RSStateTable, RSStateCount, in, out, 1))
        bistableBlock(*e, in, out, Wins::Reset);
}

VELMORA_BLOCK(SR) {
    if (SRState *e = blockEntry(SRStateTable, SRStateCount, in, out, 1))
        bistableBlock(*e, in, out, Wins::Set);
}
