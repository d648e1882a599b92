// Test block library for the scan period benchmark (staged as fblib/libBenchBlocks.so by it):
// the block Stamp records the CLOCK_MONOTONIC time of each of its calls in the stamp file named
// after its StaticTagID in the RAM-disk directory. The benchmark creates the files before the
// runtime starts; a block without its file records nothing.
#include "scan_stamps.h"
#include "velmora/export.h"
#include "velmora/fbvalue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Stamp blocks one logic may hold (the benchmark uses two: first and last block of the scan).
constexpr int kRecorders = 4;

struct Recorder {
    char id[sizeof(FBValue::text)];
    scanstamps::File *file;  // null when the file could not be mapped
};

Recorder g_recorders[kRecorders];
int g_recorderCount = 0;

scanstamps::File *mapStampFile(const char *dir, const char *id) {
    if (std::strchr(id, '/') || std::strstr(id, ".."))
        return nullptr;
    char path[2 * sizeof(FBValue::text) + 16];
    std::snprintf(path, sizeof path, "%s/%s%s", dir, id, scanstamps::kSuffix);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void *m = mmap(nullptr, sizeof(scanstamps::File), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<scanstamps::File *>(m);
}

// The recorder of the block with this StaticTagID, mapped at its first call.
scanstamps::File *recorderOf(const char *dir, const char *id) {
    for (int r = 0; r < g_recorderCount; ++r)
        if (std::strcmp(g_recorders[r].id, id) == 0)
            return g_recorders[r].file;
    if (g_recorderCount == kRecorders)
        return nullptr;
    Recorder &r = g_recorders[g_recorderCount++];
    std::snprintf(r.id, sizeof r.id, "%s", id);
    r.file = mapStampFile(dir, id);
    return r.file;
}

}  // namespace

VELMORA_EXPORT void Stamp(FBValue *in, FBValue *, FBGroupEntry *) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    scanstamps::File *f = recorderOf(in[0].text, in[1].text);
    if (!f)
        return;
    const uint64_t n = f->count.load(std::memory_order_relaxed);
    if (n >= scanstamps::kCapacity)
        return;
    f->ns[n] = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    f->count.store(n + 1, std::memory_order_release);
}
