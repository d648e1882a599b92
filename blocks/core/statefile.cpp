// Reading and rewriting retained-state files, and the library's copies of the files it holds.
#include "statefile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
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


// Word-at-a-time text work. A record's text is 64 bytes, so its words can be read whole; the
// bytes after a text's terminator are not ours to trust and are masked off.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

[[gnu::always_inline]] inline uint64_t word(const char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first k (< 8) bytes of a word as it lies in memory.
[[gnu::always_inline]] inline uint64_t leadingBytes(size_t k) {
    if (k == 0)
        return 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return ~0ull >> (64 - 8 * k);
#else
    return ~0ull << (64 - 8 * k);
#endif
}

// The length of a record's text: up to its terminator or its 63rd character.
size_t textLength(const char (&text)[kContextTextMax]) {
    for (size_t at = 0; at < kContextTextMax; at += 8) {
        const uint64_t w = word(text + at);
        const uint64_t zero = (w - kOnes) & ~w & kHighs;  // marks the first zero byte (and maybe later ones)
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

uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// The first n bytes of p (64 readable), hashed a word at a time.
uint64_t hashText(uint64_t h, const char *p, size_t n) {
    size_t at = 0;
    for (; at + 8 <= n; at += 8)
        h = mix(h, word(p + at));
    if (at < n)
        h = mix(h, word(p + at) & leadingBytes(n - at));
    return h ^ (h >> 32);
}

// A whole path (no 64-byte bound), for finding an entry by the path a notice names.
uint64_t hashPath(const char *p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8)
        h = mix(h, word(p));
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix(h, w);
    return h ^ (h >> 32);
}

// Composes "<record 0>/<block>_<record 2>_<record 1>.dat", each text taken up to its terminator
// or its 63rd character. Returns the length, or 0 without a directory text or a usable block
// name; *dirLength is the length of the directory part.
size_t composePath(char (&path)[kStatePathMax], const FBValue *in, const char *block, size_t *dirLength) {
    const size_t nd = textLength(in[0].text), nt = textLength(in[1].text), nl = textLength(in[2].text),
                 nb = std::strlen(block);
    if (nd == 0 || nb > kBlockNameMax)
        return 0;
    static_assert(3 * (kContextTextMax - 1) + kBlockNameMax + 7 < kStatePathMax, "every state path fits");
    char *p = path;
    const auto put = [&p](const char *text, size_t n, char after) {
        std::memcpy(p, text, n);
        p += n;
        *p++ = after;
    };
    put(in[0].text, nd, '/');
    put(block, nb, '_');
    put(in[2].text, nl, '_');
    put(in[1].text, nt, '.');
    std::memcpy(p, "dat", 4);
    *dirLength = nd;
    return static_cast<size_t>(p + 3 - path);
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

// How a held text (zero after its end) is compared with a record's text: its characters and the
// terminator after them, or 63 characters where a record's text is cut, in whole words with the
// last one masked.
struct TextShape {
    uint64_t lastMask = 0;
    uint8_t words = 0;
};

TextShape shapeOf(size_t n) {
    const size_t bytes = n < kContextTextMax - 1 ? n + 1 : kContextTextMax - 1;
    const size_t words = (bytes + 7) / 8;
    const size_t tail = bytes - 8 * (words - 1);
    return {tail == 8 ? ~0ull : leadingBytes(tail), static_cast<uint8_t>(words)};
}

// Whether a record's text is the held text of the given shape.
[[gnu::always_inline]] inline bool isText(const char *held, TextShape shape, const char *text) {
    uint64_t differ = 0;
    size_t at = 0;
    for (int w = 1; w < shape.words; ++w, at += 8)
        differ |= word(held + at) ^ word(text + at);
    differ |= (word(held + at) ^ word(text + at)) & shape.lastMask;
    return differ == 0;
}

// The directory and logic texts that calls name: nearly every call names the pair the call
// before named, so a call is matched against that pair first. Held copies are keyed by the
// pair's key (its slot and a generation that a reused slot advances), the block and the
// StaticTagID; their file's path is composed only when a call is not served from its copy.
struct CallContext {
    char dir[kContextTextMax];
    char logic[kContextTextMax];
    TextShape dirShape, logicShape;
    uint32_t key = 0;  // 0: free
};
constexpr int kContexts = 8;
CallContext g_contexts[kContexts];
int g_lastContext = 0;
int g_nextContext = 0;
uint32_t g_contextGeneration = 0;

[[gnu::always_inline]] inline uint32_t contextOf(const FBValue *in) {
    const auto names = [in](const CallContext &c) {
        return c.key && isText(c.dir, c.dirShape, in[0].text) && isText(c.logic, c.logicShape, in[2].text);
    };
    if (names(g_contexts[g_lastContext]))
        return g_contexts[g_lastContext].key;
    for (int c = 0; c < kContexts; ++c)
        if (names(g_contexts[c])) {
            g_lastContext = c;
            return g_contexts[c].key;
        }
    CallContext &c = g_contexts[g_nextContext];
    const size_t nd = textLength(in[0].text), nl = textLength(in[2].text);
    std::memset(c.dir, 0, sizeof c.dir);
    std::memcpy(c.dir, in[0].text, nd);
    std::memset(c.logic, 0, sizeof c.logic);
    std::memcpy(c.logic, in[2].text, nl);
    c.dirShape = shapeOf(nd);
    c.logicShape = shapeOf(nl);
    c.key = (++g_contextGeneration << 3) | static_cast<uint32_t>(g_nextContext);
    g_lastContext = g_nextContext;
    g_nextContext = (g_nextContext + 1) % kContexts;
    return c.key;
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

struct alignas(64) HeldState {
    // What a call served from the copy touches, first: its key on the first two cache lines.
    uint32_t lastUse;  // 0: free
    uint32_t context;  // the key of the call's directory and logic texts
    const char *block;
    TextShape tagShape;
    bool valid;      // bytes describe the file
    bool canonical;  // bytes are what saveState makes of values
    int8_t dir;      // the watched directory whose notices vouch for the copy; -1: stat does
    int16_t next;    // the entry of the call that followed the last call of this one; -1: none
    uint32_t round;  // the notice round of the last call that used it (see copyStandsIn)
    char tag[kContextTextMax];  // the StaticTagID, zero after its end
    uint32_t dirGeneration;
    uint32_t ownRenames;  // our renames onto the path whose notices are not read yet
    // The values parsed from bytes for one block's keys, so a call served from the copy need not
    // parse (nor, while canonical, format) them again.
    const StateKey *keys;
    int count;
    std::array<StateValue, kMaxStateKeys> values;
    // The rest is for reading, writing and notices.
    bool failing;  // the last write failed and was reported
    bool racy;     // taken in the clock tick of its modification time (see keepCopy)
    uint16_t dirLength;
    uint16_t pathLength;
    char path[kStatePathMax];
    FileIdentity id;
    size_t length;
    unsigned char bytes[kStateBytesMax];
};

// Instances of one library's blocks whose files are held at once: 512, in sets of four, each key
// in one of two sets (see setOf). A file that is not held is simply read again.
constexpr int kHeldWays = 4;
constexpr int kHeldSets = 128;
constexpr int kHeld = kHeldSets * kHeldWays;
HeldState g_held[kHeld];
alignas(64) uint64_t g_keyHash[kHeld];  // of each entry's key, a set's four on one cache line
uint64_t g_pathHash[kHeld];  // of each entry's path, searched whole for a path a notice names
uint32_t g_useClock = 0;

// Change notices (inotify) of the directories the held files live in. The notices that arrived
// are read once per round of calls: a round ends when a call finds its copy already used in the
// round, which in a scan is the first retained block of the next scan. So every call serves from
// its copy only what no notice read since the instance's last call has contradicted, and a change
// made before a scan starts reaches every call of that scan. A watched directory that is moved,
// removed or unmounted ends its watch by its own notices, and after every change of the mount
// table each watched path is checked to lead to its directory still (a file system mounted over
// it), and every 1024 rounds in any case: a directory higher up the path exchanged while the
// runtime runs (its notices are not ours) is seen by then. Where
// there are no notices (none to be had, a file with other links, which may be written through
// them), stat vouches for the copy on every call instead.
constexpr int kWatchedDirs = 8;
constexpr uint32_t kPathCheckRounds = 1024;
// A name is created only where none was, after a notice of its removal; so creation needs none.
constexpr uint32_t kWatchMask =
    IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
    int fd = -2;      // -2: not opened yet; -1: not to be had
    int mounts = -1;  // the mount table, which signals every mount and unmount; -1: none
    uint32_t round = 1;
    uint32_t useClock = 0;
    WatchedDir dirs[kWatchedDirs];
    Notices() = default;
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;
    ~Notices() {  // no copy is vouched for by a closed descriptor
        for (WatchedDir &d : dirs)
            d.wd = -1;
        if (fd >= 0)
            ::close(fd);
        if (mounts >= 0)
            ::close(mounts);
        fd = mounts = -1;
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

// A call's key: its directory and logic pair, its block and its StaticTagID.
struct CallKey {
    uint32_t context;
    const char *block;
    const char *tag;
    size_t tagLength;
    uint64_t hash;
};

// The two sets a key may lie in; a new entry goes to the one with room, or the older one of
// their eight, so that a few keys of one set cannot push each other out scan after scan.
int setOf(uint64_t hash, int choice) {
    return static_cast<int>((choice ? hash >> 32 : hash) % kHeldSets) * kHeldWays;
}

[[gnu::always_inline]] inline bool keyOf(const HeldState &e, uint32_t context, const char *block, const char *tag) {
    return e.lastUse && e.context == context && e.block == block && isText(e.tag, e.tagShape, tag);
}

int findByKey(const CallKey &k) {
    for (int choice = 0; choice < 2; ++choice) {
        const int set = setOf(k.hash, choice);
        for (int w = set; w < set + kHeldWays; ++w) {
            if (g_keyHash[w] == k.hash && keyOf(g_held[w], k.context, k.block, k.tag))
                return w;
        }
    }
    return -1;
}

// Calls come in the order of the logic, scan after scan. Each entry remembers the entry of the
// call that followed its own, which the next call tries before the hash lookup.
int g_lastHeld = -1;

[[gnu::always_inline]] inline int predictedCall(uint32_t context, const char *block, const char *tag) {
    if (g_lastHeld < 0)
        return -1;
    const int next = g_held[g_lastHeld].next;
    return next >= 0 && keyOf(g_held[next], context, block, tag) ? next : -1;
}

[[gnu::always_inline]] inline void followedBy(int held) {
    if (g_lastHeld >= 0 && g_lastHeld != held)
        g_held[g_lastHeld].next = static_cast<int16_t>(held);
    g_lastHeld = held;
}

int findByPath(const char *path, size_t length, uint64_t hash) {
    for (int w = 0; w < kHeld; ++w)
        if (g_pathHash[w] == hash && g_held[w].lastUse && g_held[w].pathLength == length &&
            std::memcmp(g_held[w].path, path, length) == 0)
            return w;
    return -1;
}

// A new entry for the call's key and path: a free one of its two sets, or the least recently
// used one of them.
int holdEntry(const CallKey &k, const char *path, size_t length, size_t dirLength, uint64_t pathHash) {
    int victim = setOf(k.hash, 0);
    for (int choice = 0; choice < 2; ++choice) {
        const int set = setOf(k.hash, choice);
        for (int w = set; w < set + kHeldWays; ++w)
            if (g_held[w].lastUse < g_held[victim].lastUse)
                victim = w;
    }
    HeldState &e = g_held[victim];
    e.lastUse = ++g_useClock;
    e.round = g_notices.round;
    e.context = k.context;
    e.block = k.block;
    e.tagShape = shapeOf(k.tagLength);
    std::memset(e.tag, 0, sizeof e.tag);
    std::memcpy(e.tag, k.tag, k.tagLength);
    e.valid = false;
    e.failing = false;
    e.dir = -1;
    e.next = -1;
    e.ownRenames = 0;
    e.dirLength = static_cast<uint16_t>(dirLength);
    e.pathLength = static_cast<uint16_t>(length);
    std::memcpy(e.path, path, length + 1);
    g_keyHash[victim] = k.hash;
    g_pathHash[victim] = pathHash;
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
    if (n.fd == -2) {
        n.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        n.mounts = n.fd >= 0 ? ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
    }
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

[[gnu::always_inline]] inline bool vouched(const HeldState &e) {
    return e.dir >= 0 && g_notices.dirs[e.dir].wd >= 0 && g_notices.dirs[e.dir].generation == e.dirGeneration;
}

// A notice naming one entry of a watched directory. Only the notice of one of our own renames onto
// a held path leaves its copy standing, as many as we made; any other voids it.
void noticeName(const WatchedDir &w, const char *name, uint32_t mask) {
    char path[kStatePathMax];
    const size_t nd = std::strlen(w.path), nn = std::strlen(name);
    if (nd + 1 + nn >= sizeof path || nn < 4 || std::memcmp(name + nn - 4, ".dat", 4) != 0)
        return;  // not a state file's name (our temporary files among them)
    std::memcpy(path, w.path, nd);
    path[nd] = '/';
    std::memcpy(path + nd + 1, name, nn + 1);
    const int held = findByPath(path, nd + 1 + nn, hashPath(path, nd + 1 + nn));
    if (held < 0)
        return;
    HeldState &e = g_held[held];
    if ((mask & IN_MOVED_TO) && e.ownRenames > 0) {
        --e.ownRenames;
        return;
    }
    voidCopy(e);
}

// Checks that each watched path still leads to its directory.
void checkWatchedPaths() {
    Notices &n = g_notices;
    for (int d = 0; d < kWatchedDirs; ++d) {
        struct stat st;
        if (n.dirs[d].wd >= 0 && (::stat(n.dirs[d].path, &st) != 0 || st.st_dev != n.dirs[d].dev ||
                                  st.st_ino != n.dirs[d].ino))
            endWatch(d, !watchShared(n.dirs[d].wd, d));
    }
}

// Starts a new round: reads the notices that arrived and, after a change of the mount table (or
// without one to ask), checks the watched paths. One poll asks both when nothing has arrived.
// A directory moved, removed or unmounted ends its watch through its own notices.
void readNotices() {
    Notices &n = g_notices;
    ++n.round;
    struct pollfd asked[2] = {{n.fd, POLLIN, 0}, {n.mounts, POLLPRI, 0}};
    if (::poll(asked, n.mounts >= 0 ? 2 : 1, 0) < 0)
        asked[0].revents = POLLIN;  // interrupted: read what there is
    alignas(struct inotify_event) char buf[4096];
    while (asked[0].revents & POLLIN) {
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
    if (n.mounts < 0 || (asked[1].revents & (POLLPRI | POLLERR)) || n.round % kPathCheckRounds == 0)
        checkWatchedPaths();
}

// Whether the held copy still stands in for the file. Stat vouches for a copy outside a watch.
bool copyStandsInSlowly(HeldState &e) {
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
    if (!e.racy && ::stat(e.path, &st) == 0 && sameIdentity(identityOf(st), e.id))
        return true;
    voidCopy(e);  // replaced or gone behind the copy: the file decides
    return false;
}

// The usual case first: a copy vouched for by notices, in a round it was not used in yet.
[[gnu::always_inline]] inline bool copyStandsIn(HeldState &e) {
    if (e.dir >= 0 && e.round != g_notices.round && vouched(e)) {
        e.round = g_notices.round;
        return true;
    }
    return copyStandsInSlowly(e);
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
    // The first 16 bytes of each value (i, t and r), whatever its key's kind: a rule changes
    // only the field of its kind, and a difference in another one costs no more than the byte
    // comparison that then follows.
    static_assert(offsetof(StateValue, i) == 0 && offsetof(StateValue, t) == 4 && offsetof(StateValue, r) == 8,
                  "i, t and r fill the first 16 bytes of a value");
    uint64_t differ = 0;
    for (int k = 0; k < sf.count; ++k) {
        const char *a = reinterpret_cast<const char *>(&sf.values[k]);
        const char *b = reinterpret_cast<const char *>(&e.values[k]);
        differ |= (word(a) ^ word(b)) | (word(a + 8) ^ word(b + 8));
    }
    return differ == 0;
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

// Reads the open state file into sf; with its bytes held in sf's entry when they fit, vouched
// for by the notices of watched slot dir (-1: none). False on a read error.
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

// Reads the state file at path into sf and its entry. Only a missing file is a first call whose
// state is then written; anything else that keeps us from reading it must not be overwritten
// with first-call state.
void readState(StateFile &sf, const char *path, size_t dirLength) {
    // The watch starts before the file is opened, so that no change after the read goes unnoticed.
    const int dir = watchDir(path, dirLength);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        sf.keep = (errno == ENOENT);
        return;
    }
    const bool read = readStateFile(sf, fd, dir);
    ::close(fd);
    if (!read) {
        sf.values = {};
        sf.keep = false;
        return;
    }
    sf.found = true;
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
    sf.keep = false;
    sf.held = -1;
    CallKey key{contextOf(in), block, in[1].text, 0, 0};
    int held = predictedCall(key.context, block, key.tag);
    if (held < 0) {
        key.tagLength = textLength(in[1].text);
        key.hash = hashText(mix(key.context, reinterpret_cast<uintptr_t>(block)), key.tag, key.tagLength);
        held = findByKey(key);
    }
    if (held < 0 || !g_held[held].valid || !copyStandsIn(g_held[held])) {
        char path[kStatePathMax];
        size_t dirLength = 0;
        const size_t length = composePath(path, in, block, &dirLength);
        sf.values = {};
        if (length == 0 || !isSafePathName(path + dirLength + 1))
            return;  // a name that would leave the directory keeps no state
        if (held < 0) {
            // Another key may name the same file (texts that join to the same name).
            const uint64_t pathHash = hashPath(path, length);
            held = findByPath(path, length, pathHash);
            if (held < 0)
                held = holdEntry(key, path, length, dirLength, pathHash);
        }
        followedBy(held);
        sf.held = held;
        sf.keep = true;
        if (!(g_held[held].valid && copyStandsIn(g_held[held]))) {
            readState(sf, path, dirLength);
            return;
        }
    } else {
        followedBy(held);
    }
    // A held path passed the name check when it was taken.
    HeldState &e = g_held[held];
    e.lastUse = ++g_useClock;
    sf.held = held;
    sf.keep = true;
    sf.found = true;
    if (e.keys == sf.keys && e.count == sf.count) {
        std::copy_n(e.values.begin(), sf.count, sf.values.begin());
    } else {
        sf.values = {};
        parseRecords(sf, e.bytes, e.length);
        keepValues(e, sf, false);
    }
}

namespace {

// saveState past the check that the values are those the file holds: formats them and writes the
// file unless its bytes are these already.
int writeState(const StateFile &sf, HeldState &e) {
    std::array<unsigned char, kStateRecordSize * kMaxStateKeys> data{};
    for (int k = 0; k < sf.count; ++k) {
        unsigned char *rec = data.data() + static_cast<size_t>(k) * kStateRecordSize;
        std::snprintf(reinterpret_cast<char *>(rec), kStateNameSize, "%s", sf.keys[k].name);
        char text[kStateValueSize] = {};
        formatValue(sf.keys[k], sf.values[k], text);
        std::memcpy(rec + kStateNameSize, text, sizeof text);
    }
    const size_t length = static_cast<size_t>(sf.count) * kStateRecordSize;
    if (e.valid && e.length == length && std::memcmp(e.bytes, data.data(), length) == 0) {
        keepWritten(e, sf);
        return 0;  // the file holds exactly these bytes already
    }
    // Watched before the rename, so that the rename's notice is among those read later.
    const int dir = watchDir(e.path, e.dirLength);
    char tmp[kStatePathMax + 8];
    std::memcpy(tmp, e.path, e.pathLength);
    std::memcpy(tmp + e.pathLength, ".tmp", 5);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reportWrite(e, false, errno);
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
    if (ok && ::rename(tmp, e.path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp);
        reportWrite(e, false, error);
        return -1;
    }
    const bool pending = dir >= 0 && e.dir == dir && e.dirGeneration == g_notices.dirs[dir].generation;
    const uint32_t renames = pending ? e.ownRenames + 1 : 1;
    keepCopy(sf.held, dir, identityOf(st), data.data(), length);
    e.ownRenames = dir >= 0 ? renames : 0;
    keepWritten(e, sf);
    reportWrite(e, true, 0);
    return 0;
}

}  // namespace

int saveState(const StateFile &sf) {
    if (!sf.keep || sf.held < 0)
        return -1;
    HeldState &e = g_held[sf.held];
    if (e.valid && e.canonical && sameValues(sf, e))
        return 0;  // the file holds what these values make already
    return writeState(sf, e);
}

}  // namespace velmora::blocks
