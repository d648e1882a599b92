// 32-bit millisecond clock: the low 32 bits of the wall clock in milliseconds.
#include "qortime.h"
#include "qortime_wall.h"

extern "C" VELMORA_TIME_API int qorgetTime(void) {
    return static_cast<int>(static_cast<uint32_t>(velmora::timedetail::wallClockMs()));
}

extern "C" VELMORA_TIME_API int qorgetTimeSec(void) { return velmora::timedetail::wallClockSec(); }
