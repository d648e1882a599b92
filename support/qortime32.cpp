// 32-bit millisecond clock: the low 32 bits of the wall clock in milliseconds.
#include "qortime.h"

#include <ctime>
#include <sys/time.h>

#ifdef VELMORA_EXPORT_TIME
#define VELMORA_TIME_API __attribute__((visibility("default")))
#else
#define VELMORA_TIME_API
#endif

extern "C" VELMORA_TIME_API int qorgetTime(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
    return static_cast<int>(static_cast<uint32_t>(ms));
}

extern "C" VELMORA_TIME_API int qorgetTimeSec(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec);
}
