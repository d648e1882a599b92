// Test clock of the outstation unit tests: qorgetTime and qorgetTimeSec return what the test sets.
#include <cstdint>

int64_t g_testNowMs = 1609459200000LL;

extern "C" int64_t qorgetTime(void) { return g_testNowMs; }
extern "C" int qorgetTimeSec(void) { return static_cast<int>(g_testNowMs / 1000); }
