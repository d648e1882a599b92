// The seconds clock that the slave's time-outs read, set by the tests.
#pragma once

#include <atomic>

namespace testclock {
extern std::atomic<int> seconds;
}
