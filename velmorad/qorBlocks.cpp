// Block runtime: the drive paths handed to every block, the block group table (one entry per
// block type of the loaded logic, its code found in fblib/lib<FBGroup>.so or fblib/<FBGroup>.luac)
// and the call of one block with its input and output records.
#include "qorDebug.h"
#include "qorLua.h"
#include "qorVM.h"
#include "rootpath.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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

// Counts VMInit runs, so a block's cached entry is known stale; a zero-filled record, which
// has looked nothing up, never matches.
unsigned g_tableBuild = 1;

std::array<FBValue, kFBContextRecords> g_context{};

// One side of the call records: a part the kernel fills, then as many pages of zeros (the guard),
// read-only to blocks. A block's array ends where the guard begins, so the records beyond those
// it declares lie on the guard and read 0. A block's write into what is read-only to it faults
// once; the handler lets it through and notes it, and after the call the kernel zeroes that range
// and protects it again. Where the system has memory files, the input side is read-only to blocks
// as a whole and the kernel fills it through a second, writable mapping of the same pages: then
// no block can have changed it since the kernel last laid its records out, and a call with the
// same number of records as the call before needs only the block's own texts and values.
struct CallSide {
    unsigned char *area = nullptr;  // as blocks see it
    size_t part = 0;                // bytes of the filled part and of the guard
    FBValue *guardRecords = nullptr;
    unsigned char *readOnly = nullptr;  // the range blocks cannot write without a fault
    size_t readOnlyBytes = 0;
    ptrdiff_t kernelOffset = 0;  // from the blocks' mapping to the one the kernel writes
    volatile sig_atomic_t written = 0;
    // Records whose every byte the kernel wrote last, with nothing else written since; -1: none.
    int laidOut = -1;

    FBValue *recordsEndingAtGuard(int count) const { return guardRecords - count; }
    FBValue *kernelView(FBValue *records) const {
        return reinterpret_cast<FBValue *>(reinterpret_cast<unsigned char *>(records) + kernelOffset);
    }
    bool wholeReadOnly() const { return readOnly == area; }
    bool holds(const void *address) const {
        const auto *a = static_cast<const unsigned char *>(address);
        return readOnly && a >= readOnly && a < readOnly + readOnlyBytes;
    }
};
CallSide g_inSide, g_outSide;

void buildContext() {
    g_context = {};
    std::memcpy(g_context[0].text, RamDrive, kFBTextSize);
    std::memcpy(g_context[2].text, "logic", sizeof "logic");
    std::memcpy(g_context[3].text, SRamDrive, kFBTextSize);
    std::memcpy(g_context[4].text, SDDrive, kFBTextSize);
    g_inSide.laidOut = -1;
}
struct sigaction g_previousSegv;

void onSegv(int sig, siginfo_t *info, void *context) {
    for (CallSide *side : {&g_inSide, &g_outSide})
        if (side->holds(info->si_addr) && mprotect(side->readOnly, side->readOnlyBytes, PROT_READ | PROT_WRITE) == 0) {
            side->written = 1;
            return;
        }
    // Not a block writing into its records: handled as it was before.
    if (g_previousSegv.sa_flags & SA_SIGINFO) {
        g_previousSegv.sa_sigaction(sig, info, context);
    } else if (g_previousSegv.sa_handler == SIG_DFL || g_previousSegv.sa_handler == SIG_IGN) {
        sigaction(SIGSEGV, &g_previousSegv, nullptr);  // the fault repeats and ends the process
    } else {
        g_previousSegv.sa_handler(sig);
    }
}

// Blocks' view read-only as a whole, the kernel's writable: two mappings of one memory file.
bool mapShared(CallSide &side, size_t part) {
#ifdef MFD_CLOEXEC
    const int fd = memfd_create("velmora-call-records", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void *view = MAP_FAILED, *kernel = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(2 * part)) == 0) {
        view = mmap(nullptr, 2 * part, PROT_READ, MAP_SHARED, fd, 0);
        kernel = mmap(nullptr, 2 * part, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (view == MAP_FAILED || kernel == MAP_FAILED) {
        if (view != MAP_FAILED)
            munmap(view, 2 * part);
        if (kernel != MAP_FAILED)
            munmap(kernel, 2 * part);
        return false;
    }
    side.area = static_cast<unsigned char *>(view);
    side.readOnly = side.area;
    side.readOnlyBytes = 2 * part;
    side.kernelOffset = static_cast<unsigned char *>(kernel) - side.area;
    return true;
#else
    (void)side;
    (void)part;
    return false;
#endif
}

// One mapping: the filled part writable, the guard read-only.
bool mapPrivate(CallSide &side, size_t part) {
    void *a = mmap(nullptr, 2 * part, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (a == MAP_FAILED)
        return false;
    if (mprotect(static_cast<unsigned char *>(a) + part, part, PROT_READ) != 0) {
        munmap(a, 2 * part);
        return false;
    }
    side.area = static_cast<unsigned char *>(a);
    side.readOnly = side.area + part;
    side.readOnlyBytes = part;
    side.kernelOffset = 0;
    return true;
}

// Maps both sides and installs the fault handler, once per process; false when that failed.
bool setUpCallRecords() {
    if (g_inSide.area)
        return true;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t part = (kFBCallRecords * sizeof(FBValue) + page - 1) / page * page;
    CallSide in, out;
    if (!(mapShared(in, part) || mapPrivate(in, part)))
        return false;
    if (!mapPrivate(out, part)) {
        munmap(in.area, 2 * part);
        if (in.kernelOffset != 0)
            munmap(in.area + in.kernelOffset, 2 * part);
        return false;
    }
    for (CallSide *side : {&in, &out}) {
        side->part = part;
        side->guardRecords = reinterpret_cast<FBValue *>(side->area + part);
    }
    struct sigaction act {};
    act.sa_sigaction = onSegv;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    if (sigaction(SIGSEGV, &act, &g_previousSegv) != 0)
        return false;  // the sides stay unset, so no block runs on unguarded records
    g_inSide = in;
    g_outSide = out;
    return true;
}

// After a call that wrote into what is read-only to blocks: zeros there again, read-only again.
void restoreReadOnly(CallSide &side) {
    if (!side.written)
        return;
    std::memset(side.readOnly, 0, side.readOnlyBytes);
    side.laidOut = -1;
    if (mprotect(side.readOnly, side.readOnlyBytes, PROT_READ) == 0)
        side.written = 0;
}

// Every byte of the context records 0..4 and of the records of inNum inputs, as a block with that
// many inputs finds them before its own text and values go in. Kept until a call with another
// count, when no block can have changed them since.
[[gnu::noinline]] void layOutInputs(FBValue *w, int inNum) {
    std::memcpy(&w[0], &g_context[0], sizeof(FBValue));
    std::memcpy(&w[2], &g_context[2], 3 * sizeof(FBValue));
    std::memset(&w[1], 0, offsetof(FBValue, text));
    for (int j = 0; j < inNum; ++j)
        std::memset(&w[kFBContextRecords + j], 0, sizeof(FBValue));
    g_inSide.laidOut = g_inSide.wholeReadOnly() ? kFBContextRecords + inNum : -1;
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
    if (!setUpCallRecords())
        std::printf("\n Block call records could not be set up; no block runs");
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

// The table is searched once per block and table build; it does not change in between. Without
// call records no block runs.
[[gnu::noinline]] void lookUpEntry(LogicFB &fb) {
    fb.Entry = g_inSide.area ? findEntry(fb.FBGroup, fb.FBName) : -1;
    fb.EntryTable = g_tableBuild;
}

// A Lua block: an output its result does not give keeps its previous value. False when the call
// failed and no output came.
[[gnu::noinline]] bool runLua(FBGroupEntry &entry, const LogicFB &fb, FBValue *in, FBValue *out, int inNum,
                              int outNum) {
    for (int k = 0; k < outNum; ++k)
        out[k].value = fb.OutValue[k][0];
    return qorLuaRunFB(&entry, entry.FBName, in, out, inNum, outNum) == 0;
}

[[gnu::noinline]] void restoreBothSides() {
    restoreReadOnly(g_inSide);
    restoreReadOnly(g_outSide);
}

// A count as the call records take it, 0..limit; the check costs one comparison when it fits.
inline int withinCall(int n, int limit) {
    if (static_cast<unsigned>(n) <= static_cast<unsigned>(limit))
        return n;
    return n < 0 ? 0 : limit;
}

// The slots of an output its value goes into: slot 0 even without links, at most kFBMaxIO.
inline int slotsToFill(int links) {
    if (static_cast<unsigned>(links - 1) < static_cast<unsigned>(kFBMaxIO))
        return links;
    return links < 1 ? 1 : kFBMaxIO;
}

// One run of a block on its call records: the records before the guard (the context, record 1
// with the block's own text, one record per input, only its value not 0), the call, and each
// output copied into its slots. withMoves adds the link moves before and after, as one step with
// the same result. Each moved value then goes from the register it was loaded into to every
// place it belongs (an input to InValue and its record, an output to its slots and targets),
// rather than through InValue or a slot and back: in a chain of blocks each waits for the one
// before, so every trip through memory adds to each step.
template <bool withMoves>
[[gnu::always_inline]] inline void runBlock(LogicFB &fb) {
    if (fb.EntryTable != g_tableBuild)
        lookUpEntry(fb);
    if (fb.Entry < 0) {
        if (withMoves) {
            qorMaptoInputListValue(&fb);
            qorMapfromOutputListValue(&fb);
        }
        return;
    }
    FBGroupEntry &entry = FBGroupListHandle[fb.Entry];
    const int inNum = withinCall(fb.InNum, kFBCallInputs);
    const int outNum = withinCall(fb.OutNum, kFBCallOutputs);
    FBValue *in = g_inSide.recordsEndingAtGuard(kFBContextRecords + inNum);
    FBValue *w = g_inSide.kernelView(in);
    if (kFBContextRecords + inNum != g_inSide.laidOut)
        layOutInputs(w, inNum);
    std::memcpy(w[1].text, fb.StaticTagID, std::min(kFBTextSize, sizeof fb.StaticTagID));
    w[1].text[kFBTextSize - 1] = '\0';
    // Input j's move, when it comes next, fills InValue[j] and its record; a move the walk does
    // not meet (its input is beyond the call's) only fills InValue. As the links were resolved
    // for these inputs, move j is input j's.
    const LinkMove *m = withMoves ? fb.InMoves : nullptr;
    const LinkMove *const inEnd = withMoves ? m + fb.InMoveCount : nullptr;
    if (withMoves && fb.InMoveCount == inNum) {
        for (int j = 0; j < inNum; ++j, ++m) {
            const double v = *m->from;
            *m->to = v;
            w[kFBContextRecords + j].value = v;
        }
    } else {
        for (int j = 0; j < inNum; ++j) {
            double v = fb.InValue[j];
            if (m != inEnd && m->to == &fb.InValue[j]) {
                v = *m->from;
                *m->to = v;
                ++m;
            }
            w[kFBContextRecords + j].value = v;
        }
        for (; m != inEnd; ++m) {
            *m->to = *m->from;
            const size_t j = static_cast<size_t>(m->to - fb.InValue);
            if (j < static_cast<size_t>(inNum))
                w[kFBContextRecords + j].value = *m->to;
        }
    }
    FBValue *out = g_outSide.recordsEndingAtGuard(outNum);
    for (int k = 0; k < outNum; ++k)  // record by record: a fixed size is a few vector stores
        std::memset(&out[k], 0, sizeof(FBValue));
    bool ran = true;
    if (entry.kind == static_cast<int>(FBKind::SharedLibrary))
        entry.function(in, out, &entry);
    else
        ran = runLua(entry, fb, in, out, inNum, outNum);
    // Every slot of an output gets the block's value (slot 0 even without links: the monitor
    // mirrors it from there), and with moves each link's target as its slot does: the moves of
    // an output are those from its slots, in slot order, after those of the outputs before it.
    m = withMoves ? fb.OutMoves : nullptr;
    const LinkMove *const end = withMoves ? m + fb.OutMoveCount : nullptr;
    for (int k = 0; ran && k < outNum; ++k) {
        const double v = out[k].value;
        double *s = fb.OutValue[k];
        double *const slotsEnd = s + slotsToFill(fb.POutNum[k]);
        for (; s != slotsEnd && m != end && m->from == s; ++s, ++m) {
            *s = v;
            *m->to = v;
        }
        std::fill(s, slotsEnd, v);
    }
    if (g_inSide.written | g_outSide.written)
        restoreBothSides();
    // What is left moves from the slots: all of them when no output came.
    for (; m != end; ++m)
        *m->to = *m->from;
}

}  // namespace

int VMRunFB(int i, LogicFB *list) {
    runBlock<false>(list[i]);
    return 0;
}


int VMStepBlocks(LogicFB *list, int from, int to, int (*afterStep)(void *context, int i), void *context) {
    for (int i = from; i < to; ++i) {
        runBlock<true>(list[i]);
        if (afterStep && afterStep(context, i))
            return i + 1;
    }
    return to;
}
