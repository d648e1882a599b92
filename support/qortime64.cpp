// 64-bit millisecond clock: the wall clock in milliseconds, without wrap.
#define VELMORA_TIME64 1
#include "qortime.h"
#include "qortime_wall.h"

extern "C" VELMORA_TIME_API int64_t qorgetTime(void) {
    return static_cast<int64_t>(velmora::timedetail::wallClockMs());
}

extern "C" VELMORA_TIME_API int qorgetTimeSec(void) { return velmora::timedetail::wallClockSec(); }
