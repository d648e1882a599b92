// Reading and rewriting retained-state files, and the library's copies of the files it holds.
#include "statefile.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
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

// Appends text at at; false when it does not fit with its terminator.
bool append(char *buf, size_t size, size_t &at, const char *text) {
    const size_t n = std::strlen(text);
    if (at + n >= size)
        return false;
    std::memcpy(buf + at, text, n + 1);
    at += n;
    return true;
}

bool composePath(StateFile &sf, const FBValue *in, const char *block) {
    CallTexts texts;
    copyTexts(in, texts);
    char name[kStatePathMax];
    size_t at = 0;
    if (!(append(name, sizeof name, at, block) && append(name, sizeof name, at, "_") &&
          append(name, sizeof name, at, texts.logic) && append(name, sizeof name, at, "_") &&
          append(name, sizeof name, at, texts.tagId) && append(name, sizeof name, at, ".dat")) ||
        !isSafePathName(name) || !texts.ramDisk[0])
        return false;
    at = 0;
    return append(sf.path, sizeof sf.path, at, texts.ramDisk) && append(sf.path, sizeof sf.path, at, "/") &&
           append(sf.path, sizeof sf.path, at, name);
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

// The bytes of one state file as this library last read or wrote it, with the identity the file
// had then. A copy stands in for the file only while stat still shows that identity.
constexpr size_t kStateBytesMax = kStateRecordSize * kMaxStateKeys;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {};
};

struct HeldState {
    char path[kStatePathMax];
    uint64_t hash;
    uint32_t lastUse;  // 0: free
    bool valid;        // bytes and identity describe the file
    bool failing;      // the last write failed and was reported
    bool canonical;    // bytes are what saveState makes of values
    bool racy;         // taken in the clock tick of its modification time (see keepCopy)
    FileIdentity id;
    size_t length;
    unsigned char bytes[kStateBytesMax];
    // The values parsed from bytes for one block's keys, so a call served from the copy need not
    // parse (nor, while canonical, format) them again.
    const StateKey *keys;
    int count;
    std::array<StateValue, kMaxStateKeys> values;
};

// Instances of one library's blocks whose files are held at once: 512, set-associative so a
// lookup compares at most four paths. A file that is not held is simply read again.
constexpr int kHeldWays = 4;
constexpr int kHeldSets = 128;
HeldState g_held[kHeldSets * kHeldWays];
uint32_t g_useClock = 0;

uint64_t pathHash(const char *p) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (; *p; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h;
}

FileIdentity identityOf(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool sameIdentity(const FileIdentity &a, const FileIdentity &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

int findHeld(const char *path, uint64_t hash) {
    const int set = static_cast<int>(hash % kHeldSets) * kHeldWays;
    for (int w = set; w < set + kHeldWays; ++w)
        if (g_held[w].lastUse && g_held[w].hash == hash && std::strcmp(g_held[w].path, path) == 0) {
            g_held[w].lastUse = ++g_useClock;
            return w;
        }
    return -1;
}

// The entry for path, taking the least recently used one of its set when it has none.
int holdEntry(const char *path) {
    const uint64_t hash = pathHash(path);
    const int found = findHeld(path, hash);
    if (found >= 0)
        return found;
    const int set = static_cast<int>(hash % kHeldSets) * kHeldWays;
    int victim = set;
    for (int w = set; w < set + kHeldWays; ++w)
        if (g_held[w].lastUse < g_held[victim].lastUse)
            victim = w;
    HeldState &e = g_held[victim];
    std::snprintf(e.path, sizeof e.path, "%s", path);
    e.hash = hash;
    e.lastUse = ++g_useClock;
    e.valid = false;
    e.failing = false;
    return victim;
}

bool notBefore(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// A file system stamps modification times from the coarse clock, so a rewrite in place with the
// same size in the same tick would keep the identity. A copy taken before the tick is over is
// therefore not trusted: the next call reads the file once more.
void keepCopy(int entry, const FileIdentity &id, const unsigned char *bytes, size_t length) {
    HeldState &e = g_held[entry];
    e.id = id;
    e.length = length;
    std::memcpy(e.bytes, bytes, length);
    e.valid = true;
    e.canonical = false;
    e.keys = nullptr;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    e.racy = notBefore(id.mtime, now);
}

void keepValues(HeldState &e, const StateFile &sf, bool canonical) {
    e.keys = sf.keys;
    e.count = sf.count;
    e.values = sf.values;
    e.canonical = canonical;
}

void parseRecords(StateFile &sf, const unsigned char *bytes, size_t length);

// After bytes were written from sf: the values a read of them gives (a held double comes back
// with the six decimals of its text).
void keepWritten(HeldState &e, const StateFile &sf) {
    StateFile back;
    back.keys = sf.keys;
    back.count = sf.count;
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
    if (::fstatfs(fd, &fs) != 0)
        return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

void parseRecords(StateFile &sf, const unsigned char *bytes, size_t length) {
    for (size_t at = 0; at + kStateRecordSize <= length; at += kStateRecordSize)
        parseStateRecord(sf, bytes + at);
}

// Reads the open state file into sf; with its bytes and identity held when they fit. False on
// a read error.
bool readStateFile(StateFile &sf, int fd) {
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
        sf.held = holdEntry(sf.path);
        keepCopy(sf.held, identityOf(st), bytes, length);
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
    sf.values = {};
    sf.found = false;
    sf.keep = composePath(sf, in, block);
    if (!sf.keep) {
        sf.path[0] = '\0';
        return;
    }
    sf.held = -1;
    const int held = findHeld(sf.path, pathHash(sf.path));
    if (held >= 0 && g_held[held].valid) {
        struct stat st;
        if (!g_held[held].racy && ::stat(sf.path, &st) == 0 && sameIdentity(identityOf(st), g_held[held].id)) {
            HeldState &e = g_held[held];
            sf.held = held;
            if (e.keys == sf.keys && e.count == sf.count) {
                sf.values = e.values;
            } else {
                parseRecords(sf, e.bytes, e.length);
                keepValues(e, sf, false);
            }
            sf.found = true;
            return;
        }
        g_held[held].valid = false;  // replaced or gone behind the copy: the file decides
    }
    const int fd = ::open(sf.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is a first call whose state is then written; anything else that
        // keeps us from reading it must not be overwritten with first-call state.
        sf.keep = (errno == ENOENT);
        return;
    }
    const bool read = readStateFile(sf, fd);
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
    const int entry = sf.held >= 0 ? sf.held : holdEntry(sf.path);
    char tmp[kStatePathMax + 8];
    const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", sf.path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp)
        return -1;
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reportWrite(g_held[entry], false, errno);
        return -1;
    }
    bool ok = writeAll(fd, data.data(), length);
    int error = errno;
    if (ok && !onRamFileSystem(fd) && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    struct stat st;
    if (ok && ::fstat(fd, &st) != 0) {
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
    keepCopy(entry, identityOf(st), data.data(), length);
    keepWritten(g_held[entry], sf);
    reportWrite(g_held[entry], true, 0);
    return 0;
}

}  // namespace velmora::blocks
