// Every StdBlocks block, declared once, with the inputs it reads and the outputs it writes.
#include "catalogue.h"


// One X(name, inputs, outputs) entry per block; the list is expanded twice below, so the
// declarations and the table cannot drift apart. The input count covers every input the block's
// code reads, the selector included: MUX8 has 9 and SEL has 3. Each line but the last needs its
// backslash.
#define STD_BLOCKS(X)                                                                            \
    X(NOT, 1, 1) X(OR2, 2, 1) X(OR3, 3, 1) X(OR4, 4, 1) X(OR5, 5, 1) X(OR6, 6, 1) X(OR7, 7, 1)    \
    X(OR8, 8, 1) X(AND2, 2, 1) X(AND3, 3, 1) X(AND4, 4, 1) X(AND5, 5, 1) X(AND6, 6, 1)           \
    X(AND7, 7, 1) X(AND8, 8, 1) X(XOR2, 2, 1) X(XOR3, 3, 1) X(XOR4, 4, 1) X(XOR5, 5, 1)          \
    X(XOR6, 6, 1) X(XOR7, 7, 1) X(XOR8, 8, 1) X(SHL, 2, 1) X(SHR, 2, 1) X(ROL, 2, 1)             \
    X(ROR, 2, 1) X(ADD2, 2, 1) X(ADD3, 3, 1) X(ADD4, 4, 1) X(ADD5, 5, 1) X(ADD6, 6, 1)           \
    X(ADD7, 7, 1) X(ADD8, 8, 1) X(MUL2, 2, 1) X(MUL3, 3, 1) X(MUL4, 4, 1) X(MUL5, 5, 1)          \
    X(MUL6, 6, 1) X(MUL7, 7, 1) X(MUL8, 8, 1) X(MUL, 2, 1) X(SUB, 2, 1) X(DIV, 2, 1)             \
    X(MOD, 2, 1) X(EXPT, 2, 1) X(ABS, 1, 1) X(MOVE, 1, 1) X(TRUNC, 1, 1) X(REAL_TO_INT, 1, 1)    \
    X(SIN, 1, 1) X(COS, 1, 1) X(TAN, 1, 1) X(ASIN, 1, 1) X(ACOS, 1, 1) X(ATAN, 1, 1)             \
    X(EXP, 1, 1) X(Pow10, 1, 1) X(LN, 1, 1) X(LOG, 1, 1) X(SQRT, 1, 1) X(EQ, 2, 1) X(NE, 2, 1)   \
    X(LT, 2, 1) X(LE, 2, 1) X(GT, 2, 1) X(GE, 2, 1) X(MAX2, 2, 1) X(MAX3, 3, 1) X(MAX4, 4, 1)    \
    X(MAX5, 5, 1) X(MAX6, 6, 1) X(MAX7, 7, 1) X(MAX8, 8, 1) X(MIN2, 2, 1) X(MIN3, 3, 1)          \
    X(MIN4, 4, 1) X(MIN5, 5, 1) X(MIN6, 6, 1) X(MIN7, 7, 1) X(MIN8, 8, 1) X(MUX2, 3, 1)          \
    X(MUX3, 4, 1) X(MUX4, 5, 1) X(MUX5, 6, 1) X(MUX6, 7, 1) X(MUX7, 8, 1) X(MUX8, 9, 1)          \
    X(SEL, 3, 1) X(LIMIT, 3, 1) X(RS, 2, 1) X(SR, 2, 1) X(R_TRIG, 1, 1) X(F_TRIG, 1, 1)          \
    X(CTU, 3, 2) X(CTD, 3, 2) X(CTUD, 5, 3) X(TON, 2, 2) X(TP, 2, 2) X(TOF, 2, 2)

// No separators stand between the expanded entries, so BLOCKHOST_DECLARE has to end each
// declaration itself.
STD_BLOCKS(BLOCKHOST_DECLARE)

const std::vector<blockhost::Block> &stdBlocks() {
    // Built on the first call and kept to the end of the program, so callers may hold references
    // to its entries between calls. BLOCKHOST_ENTRY must bring its own comma.
    static const std::vector<blockhost::Block> catalogue = {STD_BLOCKS(BLOCKHOST_ENTRY)};
    return catalogue;
}
