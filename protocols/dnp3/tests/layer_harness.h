// Test harness for the DNP3 link and transport layers of one role: the four ring inserts record
// what the layers hand on, and a settable clock stands in for the wall clock.
#pragma once

#include <cstdint>
#include <vector>

namespace harness {

using Bytes = std::vector<uint8_t>;

extern std::vector<Bytes> toTransport;  // DLL2Transport
extern std::vector<Bytes> toPhy;        // DLL2Phy
extern std::vector<Bytes> toApp;        // Transport2App
extern std::vector<Bytes> toLink;       // Transport2DLL
extern int clockSeconds;                // what GetDNPTime() returns
extern bool pumpTransport;              // segments from the link go straight into the transport
extern int refuseRings;                 // > 0: the next inserts are refused (ring full)

void clear();
// Link and transport back to their state at load, records cleared.
void resetLayers();
// Feeds bytes as one received chunk and runs the receive machine.
void receive(const Bytes &bytes);
// Hands one segment to the transport and runs its receive machine, as the transport pump does.
void receiveSegment(const uint8_t *segment, int len);
inline void receiveSegment(const Bytes &segment) { receiveSegment(segment.data(), static_cast<int>(segment.size())); }

}  // namespace harness
