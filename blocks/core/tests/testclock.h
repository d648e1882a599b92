// Test clock: the qorgetTime / qorgetTimeSec that block tests link in place of the library's.
#pragma once

#include <cstdint>

namespace testclock {

void setMs(int64_t ms);  // wall clock in milliseconds since 1970
void advanceMs(int64_t ms);
int64_t nowMs();
// After each millisecond reading the clock moves on by ms (0, the default: it stands still).
void advancePerReadMs(int64_t ms);

}  // namespace testclock
