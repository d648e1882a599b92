// Block runtime: the drive paths handed to every block, the block group table (one entry per
// block type of the loaded logic, its code found in fblib/lib<FBGroup>.so or fblib/<FBGroup>.luac)
// and the call of one block with its input and output records.
#include "qorDebug.h"
#include "qorLua.h"
#include "qorVM.h"
#include "rootpath.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

static_assert(kFBCallInputs >= kFBMaxIO && kFBCallOutputs >= kFBMaxIO, "every declared input and output fits the call");

namespace {

constexpr int kFBGroupTableSize = 1024;   // distinct block types of one logic
constexpr size_t kFBTextSize = sizeof(FBValue::text);

std::array<FBGroupEntry, kFBGroupTableSize> FBGroupListHandle;
int FBGroupListHandle_Size = 0;

// The drive texts go into 64-character record texts as they are.
char RamDrive[kFBTextSize];
char SRamDrive[kFBTextSize];
char StartPath[1024];  // the program directory, base of the fblib paths
char SDDrive[kFBTextSize];

unsigned g_tableBuild = 0;  // counts VMInit runs, so a block's cached entry is known stale

// The call records, kept from call to call. Between calls every value field of records 5.. is
// 0 on both sides: after a call the kernel clears what the block was given and read, and proves
// the rest still 0 (clearing it when not), since a block may write any record. Records 0..4 come
// whole from g_context at every call, so a block that writes into them passes nothing on.
std::array<FBValue, kFBCallRecords> g_in{};
std::array<FBValue, kFBCallRecords> g_out{};
std::array<FBValue, kFBContextRecords> g_context{};

void buildContext() {
    g_context = {};
    std::memcpy(g_context[0].text, RamDrive, kFBTextSize);
    std::memcpy(g_context[2].text, "logic", sizeof "logic");
    std::memcpy(g_context[3].text, SRamDrive, kFBTextSize);
    std::memcpy(g_context[4].text, SDDrive, kFBTextSize);
}

void fillInputs(const LogicFB &fb, int inNum) {
    // Fixed-size copies compile to a few vector moves. Record 1 is the block's own.
    std::memcpy(&g_in[0], &g_context[0], sizeof(FBValue));
    std::memcpy(&g_in[2], &g_context[2], 3 * sizeof(FBValue));
    std::memset(&g_in[1], 0, offsetof(FBValue, text));
    std::memcpy(g_in[1].text, fb.StaticTagID, std::min(kFBTextSize, sizeof fb.StaticTagID));
    g_in[1].text[kFBTextSize - 1] = '\0';
    for (int j = 0; j < inNum; ++j)
        g_in[kFBContextRecords + j].value = fb.InValue[j];
}

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Value fields of records from..end-1 back to 0: four running ORs look at them all, and a
// clearing pass follows only when one of them is not 0.
void keepCleared(FBValue *records, int from, int end) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    int k = from;
    for (; k + 4 <= end; k += 4) {
        a |= bitsOf(records[k].value);
        b |= bitsOf(records[k + 1].value);
        c |= bitsOf(records[k + 2].value);
        d |= bitsOf(records[k + 3].value);
    }
    for (; k < end; ++k)
        a |= bitsOf(records[k].value);
    if (a | b | c | d)
        for (k = from; k < end; ++k)
            records[k].value = 0.0;
}

// After the call: the inputs given and the outputs read are cleared, and so is any record the
// block wrote beyond what it declares, on either side.
void clearRecords(int inNum, int outNum) {
    for (int j = 0; j < inNum; ++j)
        g_in[kFBContextRecords + j].value = 0.0;
    for (int k = 0; k < outNum; ++k)
        g_out[k].value = 0.0;
    keepCleared(g_in.data(), kFBContextRecords + inNum, kFBCallRecords);
    keepCleared(g_out.data(), outNum, kFBCallRecords);
}

void setDrivePath(char *dst, size_t size, const char *path, const char *what) {
    if (std::snprintf(dst, size, "%s", path) >= static_cast<int>(size))
        std::printf("\n %s path %s is cut to %zu characters", what, path, size - 1);
}

int findEntry(const char *group, const char *name) {
    for (int e = 0; e < FBGroupListHandle_Size; ++e)
        if (std::strcmp(FBGroupListHandle[e].FBGroup, group) == 0 && std::strcmp(FBGroupListHandle[e].FBName, name) == 0)
            return e;
    return -1;
}

int lastEntryOfGroup(const char *group) {
    for (int e = FBGroupListHandle_Size - 1; e >= 0; --e)
        if (std::strcmp(FBGroupListHandle[e].FBGroup, group) == 0)
            return e;
    return -1;
}

std::string fblibPath(const char *group, const char *prefix, const char *suffix) {
    return std::string(StartPath) + "/fblib/" + prefix + group + suffix;
}


// Fills the next free entry for the block's type; the entry counts only when its code is found.
void addEntry(const LogicFB &fb) {
    FBGroupEntry &e = FBGroupListHandle[FBGroupListHandle_Size];
    e = FBGroupEntry{};
    std::snprintf(e.FBGroup, sizeof e.FBGroup, "%s", fb.FBGroup);
    std::snprintf(e.FBName, sizeof e.FBName, "%s", fb.FBName);
    const int sameGroup = lastEntryOfGroup(fb.FBGroup);
    e.library = sameGroup >= 0 ? FBGroupListHandle[sameGroup].library
                               : dlopen(fblibPath(fb.FBGroup, "lib", ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (e.library) {
        e.kind = static_cast<int>(FBKind::SharedLibrary);
        e.function = reinterpret_cast<FBFunction>(dlsym(e.library, fb.FBName));
        if (e.function)
            ++FBGroupListHandle_Size;
        return;
    }
    e.kind = static_cast<int>(FBKind::Lua);
    if (sameGroup >= 0) {  // its chunk is loaded already
        ++FBGroupListHandle_Size;
        return;
    }
    const std::string chunk = fblibPath(fb.FBGroup, "", ".luac");
    std::printf("\n %s", chunk.c_str());
    const int status = qorLuaLoadLib(chunk.c_str());
    if (status == 0) {
        ++FBGroupListHandle_Size;
        std::printf("\n Lua Lib Loaded");
    } else {
        dnpdebug("TmpLuaError", status);
    }
}

}  // namespace

void VMSetRAMDrivePath(const char *path) {
    setDrivePath(RamDrive, sizeof RamDrive, path, "RAM drive");
    buildContext();
}
void VMSetSRAMDrivePath(const char *path) {
    setDrivePath(SRamDrive, sizeof SRamDrive, path, "SRAM drive");
    buildContext();
}
void VMSetStartPath(const char *path) { setDrivePath(StartPath, sizeof StartPath, path, "Start"); }
void VMSetSDDrive(const char *path) {
    setDrivePath(SDDrive, sizeof SDDrive, path, "SD drive");
    buildContext();
}

const FBGroupEntry *VMGroupTable(int *size) {
    *size = FBGroupListHandle_Size;
    return FBGroupListHandle.data();
}

int VMInit(LogicFB *list, int count) {
    qorLuaInit();
    FBGroupListHandle_Size = 0;
    ++g_tableBuild;
    for (int i = 0; i < count; ++i) {
        const LogicFB &fb = list[i];
        if (findEntry(fb.FBGroup, fb.FBName) >= 0)
            continue;
        if (!velmora::isSafePathName(fb.FBGroup)) {
            std::printf("\n Block %s: group \"%s\" is not a plain name; the block is left out", fb.StaticTagID,
                        fb.FBGroup);
            continue;
        }
        if (FBGroupListHandle_Size >= kFBGroupTableSize) {
            std::printf("\n Block group table full (%d types): %s ,%s is left out", kFBGroupTableSize, fb.FBGroup,
                        fb.FBName);
            continue;
        }
        addEntry(fb);
    }
    for (int e = 0; e < FBGroupListHandle_Size; ++e)
        std::printf("\n %s ,%s ,%d", FBGroupListHandle[e].FBGroup, FBGroupListHandle[e].FBName,
                    FBGroupListHandle[e].kind);
    return 0;
}

namespace {

// The table is searched once per block and table build; it does not change in between.
int entryOf(LogicFB &fb) {
    if (fb.EntryTable != g_tableBuild || g_tableBuild == 0) {
        fb.Entry = findEntry(fb.FBGroup, fb.FBName);
        fb.EntryTable = g_tableBuild;
    }
    return fb.Entry;
}

// Runs the block's code on the filled records; false when no output came (a failed Lua call).
bool callBlock(FBGroupEntry &entry, LogicFB &fb, int inNum, int outNum) {
    if (entry.kind == static_cast<int>(FBKind::SharedLibrary)) {
        entry.function(g_in.data(), g_out.data(), &entry);
        return true;
    }
    // An output the Lua result does not give keeps its previous value.
    for (int k = 0; k < outNum; ++k)
        g_out[k].value = fb.OutValue[k][0];
    return qorLuaRunFB(&entry, entry.FBName, g_in.data(), g_out.data(), inNum, outNum) == 0;
}

}  // namespace

int VMRunFB(int i, LogicFB *list) {
    LogicFB &fb = list[i];
    const int e = entryOf(fb);
    if (e < 0)
        return 0;
    FBGroupEntry &entry = FBGroupListHandle[e];
    const int inNum = std::clamp(fb.InNum, 0, kFBCallInputs);
    const int outNum = std::clamp(fb.OutNum, 0, kFBCallOutputs);
    fillInputs(fb, inNum);
    const bool ran = callBlock(entry, fb, inNum, outNum);
    // Slot 0 holds the output even without links: the monitor mirrors it from there.
    for (int k = 0; ran && k < outNum; ++k)
        std::fill_n(fb.OutValue[k], std::clamp(fb.POutNum[k], 1, kFBMaxIO), g_out[k].value);
    clearRecords(inNum, outNum);
    return 0;
}
