// Reading and rewriting retained-state files.
#include "statefile.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

void formatValue(const StateKey &key, const StateValue &v, char (&text)[kStateValueSize]) {
    switch (key.kind) {
    case KeyKind::Int:
        std::snprintf(text, sizeof text, "%" PRId32, v.i);
        break;
    case KeyKind::Time:
        std::snprintf(text, sizeof text, "%" PRIu32, v.t);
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

bool composePath(StateFile &sf, const FBValue *in, const char *block) {
    CallTexts texts;
    copyTexts(in, texts);
    char name[kStatePathMax];
    const int n = std::snprintf(name, sizeof name, "%s_%s_%s.dat", block, texts.logic, texts.tagId);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name || !isSafePathName(name) || !texts.ramDisk[0])
        return false;
    const int m = std::snprintf(sf.path, sizeof sf.path, "%s/%s", texts.ramDisk, name);
    return m >= 0 && static_cast<size_t>(m) < sizeof sf.path;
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
    const int fd = ::open(sf.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is a first call whose state is then written; anything else that
        // keeps us from reading it must not be overwritten with first-call state.
        sf.keep = (errno == ENOENT);
        return;
    }
    unsigned char record[kStateRecordSize];
    size_t have = 0;
    bool readError = false;
    for (;;) {
        const ssize_t n = ::read(fd, record + have, sizeof record - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = true;
            break;
        }
        if (n == 0)
            break;  // a trailing partial record is ignored
        have += static_cast<size_t>(n);
        if (have == sizeof record) {
            parseStateRecord(sf, record);
            have = 0;
        }
    }
    ::close(fd);
    if (readError) {
        sf.values = {};
        sf.keep = false;
        return;
    }
    sf.found = true;
}

int saveState(const StateFile &sf) {
    if (!sf.keep)
        return -1;
    std::array<unsigned char, kStateRecordSize * kMaxStateKeys> data{};
    for (int k = 0; k < sf.count; ++k) {
        unsigned char *rec = data.data() + static_cast<size_t>(k) * kStateRecordSize;
        std::snprintf(reinterpret_cast<char *>(rec), kStateNameSize, "%s", sf.keys[k].name);
        char text[kStateValueSize] = {};
        formatValue(sf.keys[k], sf.values[k], text);
        std::memcpy(rec + kStateNameSize, text, sizeof text);
    }
    char tmp[kStatePathMax + 8];
    const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", sf.path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp)
        return -1;
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    bool ok = writeAll(fd, data.data(), static_cast<size_t>(sf.count) * kStateRecordSize);
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp, sf.path) != 0) {
        ::unlink(tmp);
        return -1;
    }
    return 0;
}

}  // namespace velmora::blocks
