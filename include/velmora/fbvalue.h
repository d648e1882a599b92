// The records that cross a block call: FBValue (inputs and outputs) and FBGroupEntry (one entry
// of the kernel's block group table). Kernel, block libraries and tests share this declaration.
#pragma once

#include <cstddef>

struct FBValue {
    unsigned char reserved[8];  // neither the kernel nor a block uses it
    double value;
    char text[64];              // only records 0..4 of the input array carry texts
};
static_assert(sizeof(FBValue) == 80, "FBValue is an 80-byte record");
static_assert(offsetof(FBValue, value) == 8 && offsetof(FBValue, text) == 16, "FBValue layout");

struct FBGroupEntry;
using FBFunction = void (*)(FBValue *inputs, FBValue *outputs, FBGroupEntry *entry);

enum class FBKind : int { SharedLibrary = 0, Lua = 1 };

struct FBGroupEntry {
    char FBGroup[32];
    char FBName[128];
    void *library;       // handle of lib<FBGroup>.so, shared by all entries of the group
    FBFunction function; // the block's entry point (shared-library kind only)
    int kind;            // FBKind
};

// Records 0..4 of the input array carry texts; input k is record 5 + k.
constexpr int kFBContextRecords = 5;
// The call arrays hold every input and output a block record can declare (64 each), so no block
// of a valid logic.c11 is cut at the call.
constexpr int kFBCallInputs = 64;
constexpr int kFBCallOutputs = 64;
constexpr int kFBCallRecords = kFBContextRecords + kFBCallInputs;  // 69 records each side
