// Reading and rewriting retained-state files, and the library's copies of the files it holds.
#include "statefile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "rootpath.h"

namespace velmora::blocks {

namespace {

// Whole texts, no trailing junk: what the writer below produces.
bool parseInt(const char *text, int32_t &out) {
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseTime(const char *text, uint32_t &out) {
    if (*text == '-')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parseReal(const char *text, double &out) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0')
        return false;
    out = v;
    return true;
}

// The text "%d" or "%u" gives, without the cost of a printf call on every block call.
void formatDecimal(int64_t v, char (&text)[kStateValueSize]) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int at = 0;
    if (v < 0)
        text[at++] = '-';
    while (n)
        text[at++] = digits[--n];
    text[at] = '\0';
}

void formatValue(const StateKey &key, const StateValue &v, char (&text)[kStateValueSize]) {
    switch (key.kind) {
    case KeyKind::Int:
        formatDecimal(v.i, text);
        break;
    case KeyKind::Time:
        formatDecimal(v.t, text);
        break;
    case KeyKind::Real: {
        // Six decimals as the file has always held; a value too large for that text in the
        // field is kept in exponent form, which the reader takes as well.
        const int n = std::snprintf(text, sizeof text, "%f", v.r);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text)
            std::snprintf(text, sizeof text, "%.17g", v.r);
        break;
    }
    }
}

// A fast hash of a path of length n, eight bytes at a time. The path's buffer holds zeros from
// its terminator up to the next multiple of eight (see padPath).
uint64_t hashBytes(const char *p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (size_t at = 0; at < n; at += 8) {
        uint64_t w;
        std::memcpy(&w, p + at, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);
}

// Zeros after the terminator of a path of length n, as pathHash reads them; the buffer must
// have room for n + 8 characters.
void padPath(char *path, size_t n) { std::memset(path + n, 0, 8); }

// Paths are found by their file name alone (the directory is the same for nearly all of them);
// findHeld compares the whole path.
uint64_t pathHash(const char *path, size_t dirLength, size_t length) {
    return hashBytes(path + dirLength + 1, length - dirLength - 1);
}

// The length of a record's text: up to its terminator or its 63rd character. The record's 64
// bytes are read eight at a time, as short texts (the usual) end in the first word or two.
size_t textLength(const char (&text)[kContextTextMax]) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (size_t at = 0; at < kContextTextMax; at += 8) {
        uint64_t w;
        std::memcpy(&w, text + at, 8);
        const uint64_t zero = (w - kOnes) & ~w & kHighs;  // the high bit of each zero byte, and above
        if (zero) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            const size_t n = at + static_cast<size_t>(__builtin_ctzll(zero)) / 8;
#else
            const size_t n = at + static_cast<size_t>(__builtin_clzll(zero)) / 8;
#endif
            return n < kContextTextMax - 1 ? n : kContextTextMax - 1;
        }
    }
    return kContextTextMax - 1;
}

// Composes "<record 0>/<block>_<record 2>_<record 1>.dat" into sf.path, each text taken up to its
// terminator or its 63rd character. False without a directory or when the path does not fit.
bool composePath(StateFile &sf, const FBValue *in, const char *block) {
    const char *dir = in[0].text, *tag = in[1].text, *logic = in[2].text;
    const size_t nd = textLength(in[0].text), nt = textLength(in[1].text), nl = textLength(in[2].text),
                 nb = std::strlen(block);
    if (nd == 0 || nb > kBlockNameMax)
        return false;
    // Each text is copied whole, its record's 64 bytes, and the next piece starts where its
    // characters end; the path's buffer has room for the last one's surplus.
    static_assert(2 * (kContextTextMax - 1) + kBlockNameMax + 3 + kContextTextMax <= kStatePathMax,
                  "a state path with every text at its longest fits");
    static_assert(3 * (kContextTextMax - 1) + kBlockNameMax + 7 + 8 <= kStatePathMax, "room for padPath");
    char *p = sf.path;
    std::memcpy(p, dir, kContextTextMax);
    p += nd;
    *p++ = '/';
    std::memcpy(p, block, nb);
    p += nb;
    *p++ = '_';
    std::memcpy(p, logic, kContextTextMax);
    p += nl;
    *p++ = '_';
    std::memcpy(p, tag, kContextTextMax);
    p += nt;
    std::memcpy(p, ".dat", 4);
    sf.dirLength = static_cast<uint16_t>(nd);
    sf.pathLength = static_cast<uint16_t>(p + 4 - sf.path);
    padPath(sf.path, sf.pathLength);
    return true;
}

bool writeAll(int fd, const unsigned char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes of one state file as this library last read or wrote it. The copy stands in for the
// file while the change notices of its directory name no change of the file, or, where there are
// no notices, while stat still shows the identity the file had then.
constexpr size_t kStateBytesMax = kStateRecordSize * kMaxStateKeys;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {};
};

struct HeldState {
    uint32_t lastUse;  // 0: free
    uint32_t round;    // the notice round of the last call that used it (see copyStandsIn)
    bool valid;        // bytes describe the file
    bool failing;      // the last write failed and was reported
    bool canonical;    // bytes are what saveState makes of values
    bool racy;         // taken in the clock tick of its modification time (see keepCopy)
    int8_t dir;        // the watched directory whose notices vouch for the copy; -1: stat does
    uint16_t pathLength;
    uint32_t dirGeneration;
    uint32_t ownRenames;  // our renames onto the path whose notices are not read yet
    char path[kStatePathMax];
    // The values parsed from bytes for one block's keys, so a call served from the copy need not
    // parse (nor, while canonical, format) them again.
    const StateKey *keys;
    int count;
    std::array<StateValue, kMaxStateKeys> values;
    FileIdentity id;
    size_t length;
    unsigned char bytes[kStateBytesMax];
};

// Instances of one library's blocks whose files are held at once: 512, set-associative so a
// lookup compares at most four paths. A file that is not held is simply read again.
constexpr int kHeldWays = 4;
constexpr int kHeldSets = 128;
constexpr int kHeld = kHeldSets * kHeldWays;
HeldState g_held[kHeld];
uint64_t g_heldHash[kHeld];  // the hashes of the held paths, a set's four on one cache line
uint32_t g_useClock = 0;

// Change notices (inotify) of the directories the held files live in. The notices that arrived
// are read once per round of calls: a round ends when a call finds its copy already used in the
// round, which in a scan is the first retained block of the next scan. So every call serves from
// its copy only what no notice read since the instance's last call has contradicted, and a change
// made before a scan starts reaches every call of that scan. Each round also checks that every
// watched path still leads to the watched directory (replaced, moved, mounted over). Where there
// are no notices (none to be had, a file with other links, which may be written elsewhere), stat
// vouches for the copy on every call instead.
constexpr int kWatchedDirs = 8;
constexpr uint32_t kWatchMask =
    IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
    IN_ONLYDIR;

struct WatchedDir {
    char path[kContextTextMax];
    int wd = -1;  // -1: no watch
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t generation = 0;  // advanced when the watch ends: copies it vouched for are void
    uint32_t lastUse = 0;
    bool ram = false;  // tmpfs or ramfs: flushing buys nothing
};

struct Notices {
    int fd = -2;  // -2: not opened yet; -1: not to be had
    uint32_t round = 1;
    uint32_t useClock = 0;
    WatchedDir dirs[kWatchedDirs];
    Notices() = default;
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;
    ~Notices() {
        if (fd >= 0)
            ::close(fd);
    }
};
Notices g_notices;

FileIdentity identityOf(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool sameIdentity(const FileIdentity &a, const FileIdentity &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

bool onRam(const struct statfs &fs) { return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC; }

// Whole paths compared eight bytes at a time: both are padded with zeros (see padPath).
bool samePath(const char *a, const char *b, size_t length) {
    uint64_t differ = 0;
    for (size_t at = 0; at < length; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        differ |= x ^ y;
    }
    return differ == 0;
}

int findHeld(const char *path, size_t length, uint64_t hash) {
    const int set = static_cast<int>(hash % kHeldSets) * kHeldWays;
    for (int w = set; w < set + kHeldWays; ++w)
        if (g_heldHash[w] == hash && g_held[w].lastUse && g_held[w].pathLength == length &&
            samePath(g_held[w].path, path, length))
            return w;
    return -1;
}

// The entry for sf's path, taking the least recently used one of its set when it has none.
int holdEntry(const StateFile &sf) {
    const int found = findHeld(sf.path, sf.pathLength, sf.hash);
    if (found >= 0)
        return found;
    const int set = static_cast<int>(sf.hash % kHeldSets) * kHeldWays;
    int victim = set;
    for (int w = set; w < set + kHeldWays; ++w)
        if (g_held[w].lastUse < g_held[victim].lastUse)
            victim = w;
    HeldState &e = g_held[victim];
    std::memcpy(e.path, sf.path, sf.pathLength + 8u);  // with its padding
    e.pathLength = sf.pathLength;
    g_heldHash[victim] = sf.hash;
    e.lastUse = ++g_useClock;
    e.round = g_notices.round;
    e.valid = false;
    e.failing = false;
    e.dir = -1;
    e.ownRenames = 0;
    return victim;
}

void voidCopy(HeldState &e) {
    e.valid = false;
    e.ownRenames = 0;
}

bool sameDir(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool watchShared(int wd, int except) {
    for (int d = 0; d < kWatchedDirs; ++d)
        if (d != except && g_notices.dirs[d].wd == wd)
            return true;
    return false;
}

// Ends the watch of slot d and of every slot on the same directory (another path to it).
void endWatch(int d, bool remove) {
    const int wd = g_notices.dirs[d].wd;
    if (wd < 0)
        return;
    for (WatchedDir &w : g_notices.dirs)
        if (w.wd == wd) {
            w.wd = -1;
            ++w.generation;
        }
    if (remove)
        ::inotify_rm_watch(g_notices.fd, wd);
}

// The watched slot of the directory given by the first length characters of path, starting a
// watch where there is none; -1 when the directory cannot be watched.
int watchDir(const char *path, size_t length) {
    Notices &n = g_notices;
    if (n.fd == -2)
        n.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (n.fd < 0 || length >= sizeof n.dirs[0].path)
        return -1;
    char dir[kContextTextMax];
    std::memcpy(dir, path, length);
    dir[length] = '\0';
    int slot = -1, oldest = 0;
    for (int d = 0; d < kWatchedDirs; ++d) {
        WatchedDir &w = n.dirs[d];
        if (w.wd >= 0 && std::strcmp(w.path, dir) == 0) {
            w.lastUse = ++n.useClock;
            return d;
        }
        if (w.wd < 0 && slot < 0)
            slot = d;
        if (w.lastUse < n.dirs[oldest].lastUse)
            oldest = d;
    }
    if (slot < 0) {
        endWatch(oldest, !watchShared(n.dirs[oldest].wd, oldest));
        slot = oldest;
    }
    // The directory must be the same before and after the watch starts, or the watch may be on
    // one that the path no longer leads to.
    struct stat before, after;
    if (::stat(dir, &before) != 0 || !S_ISDIR(before.st_mode))
        return -1;
    const int wd = ::inotify_add_watch(n.fd, dir, kWatchMask);
    if (wd < 0)
        return -1;
    if (::stat(dir, &after) != 0 || !sameDir(before, after)) {
        if (!watchShared(wd, -1))
            ::inotify_rm_watch(n.fd, wd);
        return -1;
    }
    struct statfs fs;
    WatchedDir &w = n.dirs[slot];
    std::memcpy(w.path, dir, length + 1);
    w.wd = wd;
    w.dev = after.st_dev;
    w.ino = after.st_ino;
    w.lastUse = ++n.useClock;
    w.ram = ::statfs(dir, &fs) == 0 && onRam(fs);
    return slot;
}

bool vouched(const HeldState &e) {
    return e.dir >= 0 && g_notices.dirs[e.dir].wd >= 0 && g_notices.dirs[e.dir].generation == e.dirGeneration;
}

// A notice naming one entry of a watched directory. Only the notice of one of our own renames onto
// a held path leaves its copy standing, as many as we made; any other voids it.
void noticeName(const WatchedDir &w, const char *name, uint32_t mask) {
    char path[kStatePathMax];
    const size_t nd = std::strlen(w.path), nn = std::strlen(name);
    if (nd + 1 + nn + 8 > sizeof path)
        return;
    std::memcpy(path, w.path, nd);
    path[nd] = '/';
    std::memcpy(path + nd + 1, name, nn);
    padPath(path, nd + 1 + nn);
    const int held = findHeld(path, nd + 1 + nn, pathHash(path, nd, nd + 1 + nn));
    if (held < 0)
        return;
    HeldState &e = g_held[held];
    if ((mask & IN_MOVED_TO) && e.ownRenames > 0) {
        --e.ownRenames;
        return;
    }
    voidCopy(e);
}

// Reads the notices that arrived, then checks each watched path; starts a new round.
void readNotices() {
    Notices &n = g_notices;
    ++n.round;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t got = ::read(n.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // nothing more has arrived
        for (size_t at = 0; at + sizeof(struct inotify_event) <= static_cast<size_t>(got);) {
            struct inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            const char *name = buf + at + sizeof ev;
            at += sizeof ev + ev.len;
            if (at > static_cast<size_t>(got))
                break;
            if (ev.mask & IN_Q_OVERFLOW) {  // notices were lost: no copy can be vouched for
                for (HeldState &e : g_held)
                    voidCopy(e);
                continue;
            }
            for (int d = 0; d < kWatchedDirs; ++d) {
                if (n.dirs[d].wd != ev.wd)
                    continue;
                if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    endWatch(d, !(ev.mask & IN_IGNORED));
                    break;
                }
                if (ev.len > 0 && memchr(name, '\0', ev.len))
                    noticeName(n.dirs[d], name, ev.mask);
            }
        }
    }
    for (int d = 0; d < kWatchedDirs; ++d) {
        struct stat st;
        if (n.dirs[d].wd >= 0 && (::stat(n.dirs[d].path, &st) != 0 || st.st_dev != n.dirs[d].dev ||
                                  st.st_ino != n.dirs[d].ino))
            endWatch(d, !watchShared(n.dirs[d].wd, d));
    }
}

// Whether the held copy still stands in for the file. Stat vouches for a copy outside a watch.
bool copyStandsIn(HeldState &e, const char *path) {
    if (e.dir >= 0) {
        if (vouched(e) && e.round == g_notices.round)
            readNotices();
        if (e.valid && vouched(e)) {
            e.round = g_notices.round;
            return true;
        }
        voidCopy(e);
        return false;
    }
    struct stat st;
    if (!e.racy && ::stat(path, &st) == 0 && sameIdentity(identityOf(st), e.id))
        return true;
    voidCopy(e);  // replaced or gone behind the copy: the file decides
    return false;
}

bool notBefore(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Takes bytes as the copy of the entry's file, vouched for by the notices of watched slot dir, or
// by the file's identity id when dir is -1. A file system stamps modification times from the
// coarse clock, so a rewrite in place with the same size in the same tick would keep the identity.
// A copy that only stat vouches for and that was taken before the tick is over is therefore not
// trusted: the next call reads the file once more.
void keepCopy(int entry, int dir, const FileIdentity &id, const unsigned char *bytes, size_t length) {
    HeldState &e = g_held[entry];
    e.dir = static_cast<int8_t>(dir);
    if (dir >= 0)
        e.dirGeneration = g_notices.dirs[dir].generation;
    e.round = g_notices.round;
    e.lastUse = ++g_useClock;
    e.id = id;
    e.length = length;
    std::memcpy(e.bytes, bytes, length);
    e.valid = true;
    e.canonical = false;
    e.keys = nullptr;
    e.racy = false;
    if (dir < 0) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        e.racy = notBefore(id.mtime, now);
    }
}

void keepValues(HeldState &e, const StateFile &sf, bool canonical) {
    e.keys = sf.keys;
    e.count = sf.count;
    std::copy_n(sf.values.begin(), sf.count, e.values.begin());
    e.canonical = canonical;
}

void parseRecords(StateFile &sf, const unsigned char *bytes, size_t length);

// After bytes were written from sf: the values a read of them gives (a held double comes back
// with the six decimals of its text).
void keepWritten(HeldState &e, const StateFile &sf) {
    StateFile back;
    back.keys = sf.keys;
    back.count = sf.count;
    back.values = {};
    parseRecords(back, e.bytes, e.length);
    keepValues(e, back, true);
}

// Equal values give equal texts; unequal ones may still (a held double), which the byte
// comparison then finds.
bool sameValues(const StateFile &sf, const HeldState &e) {
    if (e.keys != sf.keys || e.count != sf.count)
        return false;
    for (int k = 0; k < sf.count; ++k) {
        const StateValue &a = sf.values[k], &b = e.values[k];
        switch (sf.keys[k].kind) {
        case KeyKind::Int:
            if (a.i != b.i)
                return false;
            break;
        case KeyKind::Time:
            if (a.t != b.t)
                return false;
            break;
        case KeyKind::Real:
            if (std::memcmp(&a.r, &b.r, sizeof a.r) != 0)
                return false;
            break;
        }
    }
    return true;
}

// fsync brings nothing where the file lives only in memory.
bool onRamFileSystem(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && onRam(fs);
}

void parseRecords(StateFile &sf, const unsigned char *bytes, size_t length) {
    for (size_t at = 0; at + kStateRecordSize <= length; at += kStateRecordSize)
        parseStateRecord(sf, bytes + at);
}

// Reads the open state file into sf; with its bytes held when they fit, vouched for by the
// notices of watched slot dir (-1: none). False on a read error.
bool readStateFile(StateFile &sf, int fd, int dir) {
    unsigned char bytes[kStateBytesMax];
    size_t length = 0;
    bool fits = true;
    // Whole reads of up to a page; a record cut by a read is completed by the next one.
    unsigned char chunk[4096];
    size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk + have, sizeof chunk - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;  // a trailing partial record is ignored
        if (fits && length + static_cast<size_t>(n) <= sizeof bytes)
            std::memcpy(bytes + length, chunk + have, static_cast<size_t>(n));
        else
            fits = false;
        length += static_cast<size_t>(n);
        have += static_cast<size_t>(n);
        size_t at = 0;
        for (; at + kStateRecordSize <= have; at += kStateRecordSize)
            parseStateRecord(sf, chunk + at);
        std::memmove(chunk, chunk + at, have - at);
        have -= at;
    }
    struct stat st;
    if (fits && ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(length)) {
        sf.held = holdEntry(sf);
        keepCopy(sf.held, st.st_nlink == 1 ? dir : -1, identityOf(st), bytes, length);
        g_held[sf.held].ownRenames = 0;
        keepValues(g_held[sf.held], sf, false);
    }
    return true;
}

void reportWrite(HeldState &e, bool ok, int error) {
    if (ok && e.failing)
        std::printf("\n State file %s is written again", e.path);
    else if (!ok && !e.failing)
        std::printf("\n State file %s cannot be written (%s); the block keeps its state of the last write",
                    e.path, std::strerror(error));
    e.failing = !ok;
}

}  // namespace

void parseStateRecord(StateFile &sf, const unsigned char *record) {
    const char *name = reinterpret_cast<const char *>(record);
    const char *value = name + kStateNameSize;
    if (!std::memchr(name, '\0', kStateNameSize) || !std::memchr(value, '\0', kStateValueSize))
        return;  // torn or foreign: no terminator inside its field
    for (int k = 0; k < sf.count; ++k) {
        if (std::strcmp(name, sf.keys[k].name) != 0)
            continue;
        StateValue parsed = sf.values[k];
        bool ok = false;
        switch (sf.keys[k].kind) {
        case KeyKind::Int:
            ok = parseInt(value, parsed.i);
            break;
        case KeyKind::Time:
            ok = parseTime(value, parsed.t);
            break;
        case KeyKind::Real:
            ok = parseReal(value, parsed.r);
            break;
        }
        if (ok) {
            parsed.present = true;
            sf.values[k] = parsed;  // a later record of the same key overrides an earlier one
        }
        return;
    }
}

void loadState(StateFile &sf, const FBValue *in, const char *block, const StateKey *keys, int count) {
    sf.keys = keys;
    sf.count = count < kMaxStateKeys ? count : kMaxStateKeys;
    sf.found = false;
    sf.held = -1;
    sf.keep = composePath(sf, in, block);
    if (sf.keep) {
        sf.hash = pathHash(sf.path, sf.dirLength, sf.pathLength);
        const int held = findHeld(sf.path, sf.pathLength, sf.hash);
        if (held >= 0 && g_held[held].valid && copyStandsIn(g_held[held], sf.path)) {
            // A held path passed the name check when it was taken.
            HeldState &e = g_held[held];
            e.lastUse = ++g_useClock;
            sf.held = held;
            if (e.keys == sf.keys && e.count == sf.count) {
                std::copy_n(e.values.begin(), sf.count, sf.values.begin());
            } else {
                sf.values = {};
                parseRecords(sf, e.bytes, e.length);
                keepValues(e, sf, false);
            }
            sf.found = true;
            return;
        }
    }
    sf.values = {};
    if (!sf.keep || !isSafePathName(sf.path + sf.dirLength + 1)) {
        sf.keep = false;
        sf.path[0] = '\0';
        return;
    }
    // The watch starts before the file is opened, so that no change after the read goes unnoticed.
    const int dir = watchDir(sf.path, sf.dirLength);
    const int fd = ::open(sf.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is a first call whose state is then written; anything else that
        // keeps us from reading it must not be overwritten with first-call state.
        sf.keep = (errno == ENOENT);
        return;
    }
    const bool read = readStateFile(sf, fd, dir);
    ::close(fd);
    if (!read) {
        sf.values = {};
        sf.keep = false;
        sf.held = -1;
        return;
    }
    sf.found = true;
}

int saveState(const StateFile &sf) {
    if (!sf.keep)
        return -1;
    if (sf.held >= 0 && g_held[sf.held].valid && g_held[sf.held].canonical && sameValues(sf, g_held[sf.held]))
        return 0;  // the file holds what these values make already
    std::array<unsigned char, kStateRecordSize * kMaxStateKeys> data{};
    for (int k = 0; k < sf.count; ++k) {
        unsigned char *rec = data.data() + static_cast<size_t>(k) * kStateRecordSize;
        std::snprintf(reinterpret_cast<char *>(rec), kStateNameSize, "%s", sf.keys[k].name);
        char text[kStateValueSize] = {};
        formatValue(sf.keys[k], sf.values[k], text);
        std::memcpy(rec + kStateNameSize, text, sizeof text);
    }
    const size_t length = static_cast<size_t>(sf.count) * kStateRecordSize;
    if (sf.held >= 0 && g_held[sf.held].valid && g_held[sf.held].length == length &&
        std::memcmp(g_held[sf.held].bytes, data.data(), length) == 0) {
        keepWritten(g_held[sf.held], sf);
        return 0;  // the file holds exactly these bytes already
    }
    const int entry = sf.held >= 0 ? sf.held : holdEntry(sf);
    // Watched before the rename, so that the rename's notice is among those read later.
    const int dir = watchDir(sf.path, sf.dirLength);
    char tmp[kStatePathMax + 8];
    std::memcpy(tmp, sf.path, sf.pathLength);
    std::memcpy(tmp + sf.pathLength, ".tmp", 5);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reportWrite(g_held[entry], false, errno);
        return -1;
    }
    bool ok = writeAll(fd, data.data(), length);
    int error = errno;
    const bool ram = dir >= 0 ? g_notices.dirs[dir].ram : onRamFileSystem(fd);
    if (ok && !ram && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    struct stat st = {};
    if (ok && dir < 0 && ::fstat(fd, &st) != 0) {  // the identity stat then vouches for
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp, sf.path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp);
        reportWrite(g_held[entry], false, error);
        return -1;
    }
    HeldState &e = g_held[entry];
    const bool pending = dir >= 0 && e.dir == dir && e.dirGeneration == g_notices.dirs[dir].generation;
    const uint32_t renames = pending ? e.ownRenames + 1 : 1;
    keepCopy(entry, dir, identityOf(st), data.data(), length);
    e.ownRenames = dir >= 0 ? renames : 0;
    keepWritten(e, sf);
    reportWrite(e, true, 0);
    return 0;
}

}  // namespace velmora::blocks
