// Scheduling blocks: the daily timer DailySch (state file), the weekly, monthly and yearly day
// matches, and the clock reader GetDT. Calendar values are the local time (or UTC for GetDT on
// request) of the wall clock in whole seconds, read once per call.
#include <ctime>

#include "blockclock.h"
#include "statefile.h"

using namespace velmora::blocks;

namespace {

constexpr int kDailyEntries = 6;  // switching times of DailySch
enum DailyKey { kTmpState, kTmpQ, kTmpOldMin, kTmpTime };
constexpr StateKey kDailyKeys[] = {{"TmpState", KeyKind::Int}, {"TmpQ", KeyKind::Int}, {"TmpOldMin", KeyKind::Int},
                                   {"TmpTime", KeyKind::Time}};

struct Now {
    int64_t sec;
    struct tm local;
};

Now now() {
    Now n;
    n.sec = clockSec();
    const time_t t = static_cast<time_t>(n.sec);
    localtime_r(&t, &n.local);
    return n;
}

// Entry k (1 .. 6): hour in(3k-1), minute in(3k), duration in seconds in(3k+1).
int32_t entryHour(const FBValue *in, int k) { return toInt(input(in, 3 * k - 1)); }
int32_t entryMinute(const FBValue *in, int k) { return toInt(input(in, 3 * k)); }
int32_t entryDuration(const FBValue *in, int k) { return toInt(input(in, 3 * k + 1)); }

// out0 = 1.0 when EN is true and in1 equals the selected calendar field.
void dayMatch(const FBValue *in, FBValue *out, int (*field)(const struct tm &)) {
    if (!isIntOne(input(in, 0)))
        return output(out, 0, 0.0);
    const Now n = now();
    output(out, 0, boolValue(toInt(input(in, 1)) == field(n.local)));
}

}  // namespace

VELMORA_EXPORT int getCurrentMin(void) { return now().local.tm_min; }
VELMORA_EXPORT int getCurrentHour(void) { return now().local.tm_hour; }

VELMORA_BLOCK(DailySch) {
    const Now n = now();
    const uint32_t nowSec = static_cast<uint32_t>(n.sec);
    StateFile sf;
    loadState(sf, in, "DailySch", kDailyKeys);
    int32_t active = sf.i(kTmpState), q = sf.i(kTmpQ), oldMin = sf.i(kTmpOldMin);
    uint32_t start = sf.t(kTmpTime);
    if (!sf.found)
        oldMin = n.local.tm_min;  // the first call's minute counts as examined
    else if (!sf.present(kTmpTime))
        start = nowSec;
    const int32_t entries = toInt(input(in, 1));
    if (!isIntOne(input(in, 0)) || entries < 1 || entries > kDailyEntries) {
        q = 0;
        active = 0;
    } else if (active == 0) {
        // Switching times are examined once per new minute, and only while no entry is active;
        // of several matching entries the highest number wins.
        if (n.local.tm_min != oldMin) {
            oldMin = n.local.tm_min;
            for (int k = 1; k <= entries; ++k) {
                if (entryHour(in, k) == n.local.tm_hour && entryMinute(in, k) == n.local.tm_min) {
                    active = k;
                    start = nowSec;
                    q = 1;
                }
            }
        }
    } else if (active >= 1 && active <= entries) {
        if (elapsedOrRestart(nowSec, start) >= entryDuration(in, active)) {
            q = 0;
            active = 0;
        }
    }
    // An active entry above N (or a foreign value) changes nothing until N covers it or EN goes off.
    output(out, 0, q);
    output(out, 1, active);
    sf.i(kTmpState) = active;
    sf.i(kTmpQ) = q;
    sf.i(kTmpOldMin) = oldMin;
    sf.t(kTmpTime) = start;
    saveState(sf);
}

VELMORA_BLOCK(WeeklySch) { dayMatch(in, out, [](const struct tm &t) { return t.tm_wday; }); }
VELMORA_BLOCK(MonthlySch) { dayMatch(in, out, [](const struct tm &t) { return t.tm_mday; }); }
VELMORA_BLOCK(YearlySch) { dayMatch(in, out, [](const struct tm &t) { return t.tm_mon; }); }

VELMORA_BLOCK(GetDT) {
    constexpr int kFields = 6;
    if (!isIntOne(input(in, 0))) {
        for (int j = 0; j < kFields; ++j)
            output(out, j, 0.0);
        return;
    }
    const time_t t = static_cast<time_t>(clockSec());
    struct tm b;
    if (toInt(input(in, 1)) != 0)
        gmtime_r(&t, &b);
    else
        localtime_r(&t, &b);
    const int fields[kFields] = {b.tm_year + 1900, b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec};
    for (int j = 0; j < kFields; ++j)
        output(out, j, fields[j]);
}
