// The logic monitor's block mirror, lock table and pending master command, shared by the kernel's
// thread (through the exported functions) and the service thread (through the tool's commands).
#pragma once

#include "velmora/lmp_api.h"

#include <array>

namespace lmp {

constexpr int kMaxBlocks = 1024;            // blocks of one logic the mirror holds
constexpr int kMaxIo = kLmpMirrorSize;      // inputs and outputs mirrored per block
constexpr int kIdSize = 64;                 // StaticTagID, at most 63 characters
constexpr int kPageBlocks = 10;             // blocks in one GetAllFB reply

struct lmpFBObj {
    char id[kIdSize];
    double inputs[kMaxIo];
    double outputs[kMaxIo];
    int InSize;
    int OutSize;
    int lock[kMaxIo];
    double forced[kMaxIo];
};

// Kernel side (every index is checked; a bad one does nothing).
void mirrorReinit();
int mirrorAdd(const char *id, int inSize, int outSize);  // index, or -1 when the mirror is full
void mirrorUpdate(int index, const double *inputs, const double *outputs);
void mirrorGetLocks(int index, int *locks, double *values);
int masterCommand();
void setMasterCommand(MasterCmd cmd);
void setScanTime(int ms);

// Tool side. Each returns true when it changed the mirror.
bool lockTag(const char *fbid, int input, double value);
bool forceTag(const char *fbid, int input, double value);
bool releaseTag(const char *fbid, int input);
void releaseAll();

// One GetAllFB page, copied out under the mirror's lock; advances the page cursor.
struct Page {
    int scanTime;
    int count;
    std::array<lmpFBObj, kPageBlocks> blocks;
};
void takePage(Page *page);

// Test hook: empties the mirror, the cursor, the command and the scan time.
void mirrorClearForTest();

}  // namespace lmp
