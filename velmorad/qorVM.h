// The running logic: block records of logic.c11, the block group table and the block calls.
#pragma once

#include "velmora/fbvalue.h"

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

// One block of the logic. The per-input and per-output fields are rows sized to what the block
// declares (AllocLogic), laid out block after block, so a scan walks a few compact cache lines
// per block instead of pages of a full-capacity record; index them as [j] and [k][l] within
// InNum, OutNum and POutNum[k] (every output has room for at least slot 0).
struct LogicFB {
    char FBGroup[32];
    char FBName[64];
    char StaticTagID[64];
    int InNum;
    int OutNum;
    char (*InLink)[kLinkTextSize];
    double *InValue;
    int *InIndex;
    int *InDriver;
    int *InKind;
    int **OutKind;
    int *POutNum;
    char (**OutLink)[kLinkTextSize];
    double **OutValue;
    int **OutIndex;
    int **OutDriver;
    int MonitorIndex;
    // The moves the resolvers derived from the kinds and indices above, in input and link order.
    LinkMove *InMoves;
    int InMoveCount;
    int OutMoveCount;
    LinkMove *OutMoves;
    int Entry;             // block group table entry of the block, valid while EntryTable matches
    unsigned EntryTable;   // the table build Entry was found in (0: not looked up)
};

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
