// A test clock in place of the library's qorgetTimeSec: time moves only when a test moves it.
#include "test_clock.h"

namespace testclock {
std::atomic<int> seconds{1000000};
}

extern "C" int qorgetTimeSec(void) { return testclock::seconds; }
