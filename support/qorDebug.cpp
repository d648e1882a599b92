// Debug print: dnpdebug and its time source.
#include "qorDebug.h"

#include <cstdio>
#include <sys/time.h>

namespace {
constexpr int kLabelMax = 58;     // longest label printed
constexpr int kDumpMaxBytes = 60; // dnpdebuga formats at most this many bytes
}  // namespace

int64_t GetDebugTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec);
}

void dnpdebug(const char *label, int value) {
    // The precision cuts a long label at kLabelMax characters, and a null label prints as empty
    // text.
    std::printf("\n %.*s=%d DT=%lld\n", kLabelMax, label ? label : "", value,
                static_cast<long long>(GetDebugTime()));
}

void dnpdebuga(const unsigned char *bytes, int len) {
    // A byte takes at most four characters ("255,"), so 60 bytes need 240 and the other 64 hold
    // the prefix and the time. The cap on len below keeps pos inside the buffer.
    char line[kDumpMaxBytes * 4 + 64];
    int pos = std::snprintf(line, sizeof line, "\n ");
    if (len > kDumpMaxBytes)
        len = kDumpMaxBytes;
    // Null bytes or a negative len skip the loop.
    for (int i = 0; i < len && bytes; ++i)
        pos += std::snprintf(line + pos, sizeof line - static_cast<size_t>(pos), "%d,", bytes[i]);
    std::snprintf(line + pos, sizeof line - static_cast<size_t>(pos), " DT=%lld",
                  static_cast<long long>(GetDebugTime()));
}
