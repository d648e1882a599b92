// Clock readings of the block libraries that keep time.
#define VELMORA_TIME64 1
#include "blockclock.h"

#include "qortime.h"

namespace velmora::blocks {

uint32_t clockMs32() { return static_cast<uint32_t>(static_cast<uint64_t>(qorgetTime())); }
int64_t clockMs() { return qorgetTime(); }
int64_t clockSec() { return qorgetTimeSec(); }

namespace {

// Casting both stamps to 32 bits carries the difference across a wrap: start 4294967096 and now
// 100 read as -200 and 100, giving 300. A gap of 2^31 counts or more also reads as negative and
// restarts.
template <typename Stamp>
int32_t low32OrRestart(Stamp now, Stamp &start) {
    const int32_t d = elapsedMs(static_cast<int32_t>(now), static_cast<int32_t>(start));
    if (d < 0) {
        start = now;
        return 0;
    }
    return d;
}

}  // namespace

int32_t elapsedOrRestart(uint32_t now, uint32_t &start) { return low32OrRestart(now, start); }
int32_t elapsedLow32OrRestart(int64_t now, int64_t &start) { return low32OrRestart(now, start); }

// Compares the full stamps, so a long gap neither wraps nor restarts.
int64_t elapsedOrRestart(int64_t now, int64_t &start) {
    if (now < start) {
        start = now;
        return 0;
    }
    return now - start;
}

}  // namespace velmora::blocks
