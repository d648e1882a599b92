// The one-line debug print shared by the driver libraries and the kernel.
#pragma once

#include <cstdint>

int64_t GetDebugTime();
// Prints "\n <label>=<value> DT=<seconds>" and a line feed.
void dnpdebug(const char *label, int value);
// Formats a dump of up to 60 bytes into a private buffer and prints nothing (kept for parity).
void dnpdebuga(const unsigned char *bytes, int len);
