// DNP3 time functions: the UTC offset of local time and millisecond time stamps.
#include "qorTime.h"

namespace dnp3 {

int UTCLocalDiffAt(time_t t) {
    struct tm utc {};
    struct tm local {};
    gmtime_r(&t, &utc);
    localtime_r(&t, &local);
    const bool dst = local.tm_isdst > 0;
    // mktime reads both broken-down times as local standard or summer time by their DST flag.
    double diff = difftime(mktime(&utc), mktime(&local));
    if (dst)
        diff -= 3600;
    return static_cast<int>(diff);
}

int64_t TimeMsNow(bool local, int diff) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return TimeMsAt(static_cast<int64_t>(ts.tv_sec), ts.tv_nsec, local, diff);
}

}  // namespace dnp3

int GetUTCLocalDiff() { return dnp3::UTCLocalDiffAt(time(nullptr)); }
