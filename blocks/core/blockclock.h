// The clock as blocks read it: every reading goes through these, which call the library's own
// qorgetTime / qorgetTimeSec (tests link a test clock in their place).
#pragma once

#include <cstdint>

namespace velmora::blocks {

uint32_t clockMs32();  // low 32 bits of the millisecond wall clock
int64_t clockMs();     // the whole 64-bit millisecond count
int64_t clockSec();    // whole seconds of the wall clock

// Elapsed time on a 32-bit counter (milliseconds or seconds): the wrap-around difference
// now - start read as signed. A negative difference means the clock was set back; the timer
// then restarts from now (start = now, elapsed 0).
int32_t elapsedOrRestart(uint32_t now, uint32_t &start);
// The same over a 64-bit stamp of which only the low 32 bits take part (the millisecond
// generators and controllers); a restart stores the whole of now.
int32_t elapsedLow32OrRestart(int64_t now, int64_t &start);
// Whole seconds between two 64-bit stamps; a clock set back restarts from now in the same way.
int64_t elapsedOrRestart(int64_t now, int64_t &start);

}  // namespace velmora::blocks
