// 64-bit millisecond clock: the wall clock in milliseconds, without wrap.
#define VELMORA_TIME64 1
#include "qortime.h"

#include <ctime>
#include <sys/time.h>

#ifdef VELMORA_EXPORT_TIME
#define VELMORA_TIME_API __attribute__((visibility("default")))
#else
#define VELMORA_TIME_API
#endif

extern "C" VELMORA_TIME_API int64_t qorgetTime(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

extern "C" VELMORA_TIME_API int qorgetTimeSec(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec);
}
