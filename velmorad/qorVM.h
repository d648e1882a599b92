// The running logic: block records of logic.c11, the block group table and the block calls.
#pragma once

#include "velmora/fbvalue.h"

constexpr int kFBMaxIO = 64;      // inputs, outputs and links per output a LogicFB holds
constexpr int kLinkTextSize = 128;

// Link kinds of an input or output (resolved by the link resolver).
enum LinkKind : int { LINK_NONE = 0 };

struct LogicFB {
    char FBGroup[32];
    char FBName[64];
    char StaticTagID[64];
    int InNum;
    int OutNum;
    char InLink[kFBMaxIO][kLinkTextSize];
    double InValue[kFBMaxIO];
    int InIndex[kFBMaxIO];
    int InDriver[kFBMaxIO];
    int InKind[kFBMaxIO];
    int OutKind[kFBMaxIO][kFBMaxIO];
    int POutNum[kFBMaxIO];
    char OutLink[kFBMaxIO][kFBMaxIO][kLinkTextSize];
    double OutValue[kFBMaxIO][kFBMaxIO];
    int OutIndex[kFBMaxIO][kFBMaxIO];
    int OutDriver[kFBMaxIO][kFBMaxIO];
    int MonitorIndex;
};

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

// Links: inputs from their sources before a block runs, outputs to their targets after it.
void qorMakeLinkLogic_TagsInputs(LogicFB *list, int count);
void qorMakeLinkLogic_TagsOutputs(LogicFB *list, int count);
void qorMaptoInputListValue(LogicFB *fb);
void qorMapfromOutputListValue(LogicFB *fb);
