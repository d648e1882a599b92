// Wall-clock helpers. A library links exactly one of qortime32.cpp (32-bit milliseconds, wrapping)
// or qortime64.cpp (64-bit milliseconds) and includes the matching declaration below.
#pragma once

#include <cstdint>

extern "C" {
#ifdef VELMORA_TIME64
int64_t qorgetTime(void);
#else
int qorgetTime(void);
#endif
int qorgetTimeSec(void);
}

namespace velmora {

// Milliseconds from then to now on the 32-bit clock, right across a wrap of the counter.
inline int32_t elapsedMs(int32_t now, int32_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

}  // namespace velmora
