// The wall clock behind both widths of the time helpers (qortime32.cpp, qortime64.cpp): whole
// milliseconds and seconds. Only those two files include it.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/time.h>

#ifdef VELMORA_EXPORT_TIME
#define VELMORA_TIME_API __attribute__((visibility("default")))
#else
#define VELMORA_TIME_API
#endif

namespace velmora::timedetail {

inline uint64_t wallClockMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

inline int wallClockSec() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec);
}

}  // namespace velmora::timedetail
