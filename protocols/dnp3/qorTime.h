// DNP3 time functions shared by both DNP3 roles: seconds of the wall clock, the UTC offset of
// local time and millisecond time stamps since 1970.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds of the wall clock (time of day); the clock of the link timers. It lives in an object
// of its own so that a test executable can supply its own clock.
int GetDNPTime();

// UTC minus local time in seconds (negative east of Greenwich), DST taken into account.
int GetUTCLocalDiff();

// Milliseconds since 1970 of the real-time clock, in local time or UTC by the role's flag: the
// master's flag is "use UTC" (non-zero: UTC), the outstation's "use local time" (1: local time).
// diff is GetUTCLocalDiff(). Defined by the role libraries.
int64_t GetDNPTimeMs(int flag, int diff);

namespace dnp3 {

// GetUTCLocalDiff for the instant t.
int UTCLocalDiffAt(time_t t);

// Milliseconds since 1970 of the instant seconds + nanoseconds; in local time when local is set
// (diff from GetUTCLocalDiff), else UTC.
constexpr int64_t TimeMsAt(int64_t seconds, long nanoseconds, bool local, int diff) {
    return ((local ? seconds - diff : seconds) * 1000) + nanoseconds / 1000000;
}

// TimeMsAt for the current real-time clock.
int64_t TimeMsNow(bool local, int diff);

}  // namespace dnp3
