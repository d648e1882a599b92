// The running logic: block records of logic.c11, the block group table and the block calls.
#pragma once

#include "velmora/fbvalue.h"

#include <cstddef>

constexpr int kFBMaxIO = 64;      // inputs, outputs and links per output a LogicFB holds
constexpr int kLinkTextSize = 128;

// Kind of an input or of one output link, as the link resolver found it from the link text.
enum LinkKind : int {
    LINK_NONE = -1,  // unlinked: no value moves through it
    LINK_DRV = 0,
    LINK_CNT = 1,
    LINK_LNK = 2,
    LINK_LOC = 3,
    LINK_INTERLOCK = 4,
    LINK_INIT = 5,
};

// One value a scan moves: an input from its source, or an output slot to its target.
struct LinkMove {
    const double *from;
    double *to;
};

// Makes count moves in their order.
inline void moveLinkValues(const LinkMove *m, int count) {
    for (const LinkMove *end = m + count; m != end; ++m)
        *m->to = *m->from;
}

// One block of the logic. The per-input and per-output fields are rows sized to what the block
// declares (AllocLogic), laid out block after block, so a scan walks a few compact cache lines
// per block instead of pages of a full-capacity record; index them as [j] and [k][l] within
// InNum, OutNum and POutNum[k] (every output has room for at least slot 0). What a scan step
// reads of the record itself fills its first two cache lines: the counts, the rows and moves
// it walks, the block's entry, then StaticTagID.
struct alignas(64) LogicFB {
    int InNum;
    int OutNum;
    double *InValue;
    int *POutNum;
    double **OutValue;
    // The moves the resolvers derived from the kinds and indices below: one per input, then one
    // per output link, each in order; one that carries nothing moves a value onto itself.
    LinkMove *InMoves;
    LinkMove *OutMoves;
    int InMoveCount;
    int OutMoveCount;
    int Entry;             // block group table entry of the block, valid while EntryTable matches
    unsigned EntryTable;   // the table build Entry was found in (0: not looked up)
    char StaticTagID[64];
    char FBGroup[32];
    char FBName[64];
    char (*InLink)[kLinkTextSize];
    int *InIndex;
    int *InDriver;
    int *InKind;
    int **OutKind;
    char (**OutLink)[kLinkTextSize];
    int **OutIndex;
    int **OutDriver;
    int MonitorIndex;
};
static_assert(offsetof(LogicFB, StaticTagID) + sizeof(LogicFB::StaticTagID) <= 2 * 64,
              "what a step reads of the record lies on its first two cache lines");

// What one record must have room for: inputs, outputs and the links of each output.
struct LogicShape {
    int inNum;
    int outNum;
    int links[kFBMaxIO];
};

// count zero-filled records (and one more, so an empty logic still yields a list to free) with
// room as shapes say, or room for every capacity when shapes is nullptr; nullptr when out of
// memory. Free with FreeLogic.
LogicFB *AllocLogic(int count, const LogicShape *shapes);

// The loaded logic, in the order of logic.c11.
extern LogicFB *FBList;
extern int NumberOfFB;

void VMSetLogicPath(const char *path);  // logic.c11 of the program directory
// Parses path; a heap array of *count records (free with FreeLogic), or nullptr (count unchanged).
LogicFB *ReadLogic(const char *path, int *count);
void FreeLogic(LogicFB *list);
// Re-reads logic.c11 into FBList; returns the number of blocks.
int LoadLogic();

int VMInit(LogicFB *list, int count);
int VMRunFB(int i, LogicFB *list);
// Blocks from, from + 1, ... below to, each as one step: qorMaptoInputListValue, VMRunFB and
// qorMapfromOutputListValue of the block, with the same result; the scan takes it while no
// monitor can lock inputs between the three. After the step of each block i, afterStep (when
// given) is asked with context and i; nonzero ends the run there. Returns the block to run next.
int VMStepBlocks(LogicFB *list, int from, int to, int (*afterStep)(void *context, int i), void *context);
void VMSetRAMDrivePath(const char *path);
void VMSetSRAMDrivePath(const char *path);
void VMSetStartPath(const char *path);
void VMSetSDDrive(const char *path);

// The block group table as VMInit left it (for inspection).
const FBGroupEntry *VMGroupTable(int *size);

// A link variable ("LNK:" or "Interlock:"), named by its whole link text, matched ignoring case.
struct LinkVar {
    char text[kLinkTextSize];
    double value;
};
constexpr int kLinkVarCapacity = 1024;  // distinct link (or interlock) variables of the process

// Both tables only grow, so a variable keeps its value across logic reloads.
extern LinkVar LNKList[kLinkVarCapacity];
extern int Lnk_Size;
extern LinkVar InterlockList[kLinkVarCapacity];
extern int Interlock_Size;

// Value forms of "CNT:" and "Init:" texts; GenqorTime reads the duration after "cnt:t#".
double GetCntValue(const char *text);
double GetDefaultValue(const char *text);
double GenqorTime(const char *text);

// Links: inputs from their sources before a block runs, outputs to their targets after it.
void qorMakeLinkLogic_TagsInputs(LogicFB *list, int count);
void qorMakeLinkLogic_TagsOutputs(LogicFB *list, int count);
void qorMaptoInputListValue(LogicFB *fb);
void qorMapfromOutputListValue(LogicFB *fb);
