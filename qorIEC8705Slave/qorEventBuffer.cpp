// IEC 60870-5 slave (the DNP3 outstation has its own qorEventBuffer): the event rings (single
// points, double points, measured and float values) and their event files
// "<BufferPath>EventBuffer<Kind>.dat": 24-byte little-endian records, written through a temporary
// file, fsync and rename, read back tolerating a truncated or foreign file.
#include "iecs_internal.h"

#include "rootpath.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Slots per ring; one stays free to tell full from empty, so 49999 events can wait.
constexpr int kEventSlots = 50000;
// Record layout by offset: IOA at 0, four zero bytes at 4, value at 8, time at 16, quality at 20.
// There is no header or version mark, so changing this size or order makes event files already on
// disk decode wrongly.
constexpr int kEventRecord = 24;

namespace {

// One ring per event kind. Both indexes stay within 0..kEventSlots-1: read is the oldest waiting
// event, write the next free slot, and equal indexes mean empty. Every access to the fields below
// happens with lock held.
struct EventRing {
    std::mutex lock;  // the kernel's thread inserts, the protocol thread takes, the flush thread copies
    std::array<IECEventStruct, kEventSlots> slots{};
    int write = 0;
    int read = 0;
    // Limits the "full" message to one per overflow; the next insert that succeeds re-arms it.
    bool fullReported = false;
};

EventRing Rings[kEventKinds];
// Indexed by the numeric value of EventKind, so the order must match the enum. The names also
// become part of the event file names.
const char *const kNames[kEventKinds] = {"AI", "DI", "DPI", "FI"};

EventRing &ring(EventKind k) { return Rings[static_cast<int>(k)]; }

// Needs r.lock held by the caller, since the mutex is not recursive. Returns the new write index,
// or -1 when full, so 0 is a success: an insert into slot 49999 wraps and returns 0.
int insertLocked(EventRing &r, EventKind k, int ioa, double value, int time, int quality) {
    const int next = (r.write + 1) % kEventSlots;
    // Full when advancing write would meet read; going on would make a full ring look empty. With
    // write at 49999 and read at 0, next is 0 and the new event is refused while the waiting ones
    // stay.
    if (next == r.read) {
        if (!r.fullReported)
            std::printf("\n IEC870-5 slave event buffer %s full, newest events dropped", kNames[static_cast<int>(k)]);
        r.fullReported = true;
        return -1;
    }
    r.fullReported = false;
    r.slots[r.write] = IECEventStruct{ioa, value, time, quality};
    r.write = next;
    return next;
}

void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t *p) {
    // The top byte is widened to unsigned before its shift, because a value of 80H or more moved
    // up 24 bits does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Fields are written one by one rather than copying the struct, so padding and the byte order of
// the machine don't reach the file. decodeRecord must mirror these offsets.
void encodeRecord(const IECEventStruct &e, uint8_t out[kEventRecord]) {
    putLe32(out, static_cast<uint32_t>(e.IOA));
    putLe32(out + 4, 0);
    uint64_t bits;
    // Copies the bit pattern of the double, so the value comes back exactly, without rounding
    // through text.
    std::memcpy(&bits, &e.value, sizeof bits);
    putLe32(out + 8, static_cast<uint32_t>(bits));
    putLe32(out + 12, static_cast<uint32_t>(bits >> 32));
    putLe32(out + 16, static_cast<uint32_t>(e.time));
    putLe32(out + 20, static_cast<uint32_t>(e.quality));
}

IECEventStruct decodeRecord(const uint8_t in[kEventRecord]) {
    IECEventStruct e;
    e.IOA = static_cast<int32_t>(getLe32(in));
    const uint64_t bits = getLe32(in + 8) | (static_cast<uint64_t>(getLe32(in + 12)) << 32);
    std::memcpy(&e.value, &bits, sizeof bits);
    e.time = static_cast<int32_t>(getLe32(in + 16));
    e.quality = static_cast<int32_t>(getLe32(in + 20));
    return e;
}

// A prefix may hold directories but never a ".." element, so the files stay where it points.
bool safePrefix(const char *prefix) {
    const std::string p = prefix ? prefix : "";
    size_t start = 0;
    // Checks each element between slashes, including the last one: "a/../b" and "a/.." are
    // refused, while "a..b/" passes because only a whole element equal to ".." counts. A null or
    // empty prefix passes.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        if (p.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // write may be interrupted or take only part of the data; the loop retries the first and
        // moves on past the second.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int eventInsert(EventKind k, int ioa, double value, int time, int quality) {
    EventRing &r = ring(k);
    std::lock_guard<std::mutex> g(r.lock);
    return insertLocked(r, k, ioa, value, time, quality);
}

bool eventRead(EventKind k, IECEventStruct *out) {
    EventRing &r = ring(k);
    std::lock_guard<std::mutex> g(r.lock);
    if (r.read == r.write)
        return false;
    *out = r.slots[r.read];
    r.read = (r.read + 1) % kEventSlots;
    return true;
}

int eventHasNewData(EventKind k) {
    EventRing &r = ring(k);
    std::lock_guard<std::mutex> g(r.lock);
    return r.read != r.write ? 1 : 0;
}

int eventWaiting(EventKind k) {
    EventRing &r = ring(k);
    std::lock_guard<std::mutex> g(r.lock);
    // Adding kEventSlots keeps the difference from going negative after a wrap: write 2 and read
    // 49998 give (2 - 49998 + 50000) % 50000 = 4.
    return (r.write - r.read + kEventSlots) % kEventSlots;
}

void eventClear(EventKind k) {
    EventRing &r = ring(k);
    std::lock_guard<std::mutex> g(r.lock);
    r.read = r.write = 0;
    r.fullReported = false;
}

bool eventFilePath(EventKind k, const char *prefix, char *out, int size) {
    if (!safePrefix(prefix)) {
        if (size > 0)
            out[0] = 0;
        return false;
    }
    char name[300];
    // The prefix is joined as it stands, with no slash added, so a directory must end in "/";
    // "buf/" with AI gives "buf/EventBufferAI.dat".
    std::snprintf(name, sizeof name, "%sEventBuffer%s.dat", prefix ? prefix : "", kNames[static_cast<int>(k)]);
    if (name[0] == '/')
        return velmora::systemPath(out, static_cast<size_t>(size), name) == 0;
    // A relative name that doesn't fit in out counts as a failure, so a cut-off path isn't used.
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s", name);
    return n > 0 && n < size;
}

int eventLoad(EventKind k, int use, const char *prefix) {
    if (use != 1)
        return 0;
    char path[512];
    if (!eventFilePath(k, prefix, path, sizeof path))
        return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file that can't be opened counts as nothing to load, which is the normal case on a first
    // start.
    if (fd < 0)
        return 0;
    EventRing &r = ring(k);
    int loaded = 0;
    uint8_t rec[kEventRecord];
    for (;;) {
        size_t have = 0;
        // A read may return fewer bytes than asked, so a record is gathered until all 24 bytes are
        // there.
        while (have < sizeof rec) {
            const ssize_t n = ::read(fd, rec + have, sizeof rec - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
        }
        if (have < sizeof rec)
            break;  // end of file, or a truncated last record
        // The lock spans both the insert of a blank event and its filling below, so a reader can't
        // take the zeros.
        std::lock_guard<std::mutex> g(r.lock);
        if (insertLocked(r, k, 0, 0, 0, 0) < 0)
            break;
        // insertLocked advanced the index; fill the slot it took.
        r.slots[(r.write + kEventSlots - 1) % kEventSlots] = decodeRecord(rec);
        ++loaded;
    }
    close(fd);
    // The events now wait in the ring; leaving the file would load them a second time at the next
    // start.
    unlink(path);
    return loaded;
}

int eventFlush(EventKind k, int use, const char *prefix) {
    if (use != 1)
        return 0;
    char path[512];
    if (!eventFilePath(k, prefix, path, sizeof path))
        return -1;
    EventRing &r = ring(k);
    std::string data;
    {
        // Only the copy is made under the lock, so slow disk work doesn't hold up inserts. The
        // read index stays put: flushed events still wait to be sent.
        std::lock_guard<std::mutex> g(r.lock);
        for (int i = r.read; i != r.write; i = (i + 1) % kEventSlots) {
            uint8_t rec[kEventRecord];
            encodeRecord(r.slots[i], rec);
            data.append(reinterpret_cast<const char *>(rec), sizeof rec);
        }
    }
    // With nothing waiting, an older file would bring back events already taken from the ring, so
    // it is removed.
    if (data.empty()) {
        unlink(path);
        return 0;
    }
    char tmp[520];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // O_EXCL refuses an existing file, so a temporary left by an interrupted flush has to go
    // first.
    unlink(tmp);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("\n IEC870-5 slave cannot write %s", tmp);
        return -1;
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file.
    const bool ok = writeAll(fd, reinterpret_cast<const uint8_t *>(data.data()), data.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp, path) != 0) {
        std::printf("\n IEC870-5 slave cannot write %s", path);
        unlink(tmp);
        return -1;
    }
    return static_cast<int>(data.size() / kEventRecord);
}

// The ring operations under the names the rest of the system knows them by.
#define IECS_EVENT_RING_NAMES(KIND)                                                                 \
    int EventBuffer##KIND##_Insert2List(int ioa, double value, int time, int quality) {           \
        return eventInsert(EventKind::KIND, ioa, value, time, quality);                            \
    }                                                                                              \
    int EventBuffer##KIND##_ReadFromList(int *ioa, double *value, int *time, int *quality) {      \
        IECEventStruct e{};                                                                        \
        if (!eventRead(EventKind::KIND, &e))                                                       \
            return -1;                                                                             \
        *ioa = e.IOA;                                                                              \
        *value = e.value;                                                                          \
        *time = e.time;                                                                            \
        *quality = e.quality;                                                                      \
        return 0;                                                                                  \
    }                                                                                              \
    int EventBuffer##KIND##_HasNewData() { return eventHasNewData(EventKind::KIND); }              \
    int EventBuffer##KIND##_Init(int use, const char *prefix) { return eventLoad(EventKind::KIND, use, prefix); } \
    int EventBuffer##KIND##_Flush(int use, const char *prefix) { return eventFlush(EventKind::KIND, use, prefix); }

// Each line defines five functions for its kind. ReadFromList turns the bool of eventRead into 0
// or -1 and leaves the outputs untouched when the ring is empty.
IECS_EVENT_RING_NAMES(DI)
IECS_EVENT_RING_NAMES(AI)
IECS_EVENT_RING_NAMES(FI)
IECS_EVENT_RING_NAMES(DPI)
