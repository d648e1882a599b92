// GetDebugTime and dnpdebug of ProcBlocks: the debug line is formatted and, as block libraries
// print nothing, not printed.
#include <cstdint>
#include <cstdio>

#include "blockclock.h"
#include "velmora/export.h"

namespace {
constexpr int kDebugLineMax = 260;  // the longest debug line and its end mark
constexpr int kLabelMax = 58;       // longest label formatted
}  // namespace

VELMORA_EXPORT int64_t GetDebugTime(void) { return velmora::blocks::clockSec(); }

VELMORA_EXPORT void dnpdebug(const char *name, int value) {
    char line[kDebugLineMax];
    std::snprintf(line, sizeof line, "\n %.*s=%lu DT=%llu\n", kLabelMax, name ? name : "",
                  static_cast<unsigned long>(static_cast<uint32_t>(value)),
                  static_cast<unsigned long long>(GetDebugTime()));
    (void)line;
}
