// Clock readings of the block libraries that keep time.
#define VELMORA_TIME64 1
#include "blockclock.h"

#include "qortime.h"

namespace velmora::blocks {

uint32_t clockMs32() { return static_cast<uint32_t>(static_cast<uint64_t>(qorgetTime())); }
int64_t clockMs() { return qorgetTime(); }
int64_t clockSec() { return qorgetTimeSec(); }

int32_t elapsedOrRestart(uint32_t now, uint32_t &start) {
    const int32_t d = static_cast<int32_t>(now - start);
    if (d < 0) {
        start = now;
        return 0;
    }
    return d;
}

int64_t elapsedOrRestart(int64_t now, int64_t &start) {
    if (now < start) {
        start = now;
        return 0;
    }
    return now - start;
}

}  // namespace velmora::blocks
