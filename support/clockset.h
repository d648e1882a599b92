// Setting the system clock when a master or server says so: every field is checked first, then
// "date -s" (and, where the library asks, "hwclock --systohc") runs by name from PATH with an
// argument vector, never through a shell, and a failing command is reported as failure.
#pragma once

#include <cstddef>

namespace velmora {

struct ClockTime {
    int year;    // 1970..2099
    int month;   // 1..12
    int day;     // 1..days of that month
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..59
};

enum class HwClock { None, Utc, LocalTime };

constexpr int kClockSet = 0;
constexpr int kClockBadField = -1;       // nothing was run
constexpr int kClockDateFailed = -2;     // date did not succeed; hwclock was not run
constexpr int kClockHwclockFailed = -3;  // the system clock is set, the hardware clock is not

bool clockTimeValid(const ClockTime &t);

// The date command as the libraries print it: "date -s '%d-%d-%d %d:%d:%d'" (no leading zeros).
// Returns 0, or -1 when it does not fit (out holds the empty text).
int formatDateCommand(const ClockTime &t, char *out, size_t size);

// Runs date -s "Y-M-D h:m:s", then, unless hw is None,
// hwclock --systohc -D --noadjfile --utc (or --localtime); waits for each (bounded). With
// VELMORA_ROOT set, the tools run are <root>/bin/date and <root>/bin/hwclock only.
int setSystemClock(const ClockTime &t, HwClock hw);

}  // namespace velmora
