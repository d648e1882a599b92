// A settable wall clock for block tests; nothing here sleeps.
#include "testclock.h"

namespace {
// 2026-01-15 08:00:00 UTC: an ordinary day, far from a 32-bit millisecond wrap.
int64_t g_nowMs = 1768464000000LL;
int64_t g_perReadMs = 0;
}  // namespace

namespace testclock {
void setMs(int64_t ms) { g_nowMs = ms; }
void advanceMs(int64_t ms) { g_nowMs += ms; }
int64_t nowMs() { return g_nowMs; }
void advancePerReadMs(int64_t ms) { g_perReadMs = ms; }
}  // namespace testclock

extern "C" int64_t qorgetTime(void) {
    const int64_t now = g_nowMs;
    g_nowMs += g_perReadMs;
    return now;
}
extern "C" int qorgetTimeSec(void) {
    const int64_t ms = g_nowMs;
    return static_cast<int>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}
