// Recording rings and test clock for the DNP3 layer tests and fuzz targets.
#include "layer_harness.h"

#include "dnp3_rings.h"
#include "qorDataLink.h"
#include "qorTime.h"
#include "qorTransport.h"

namespace harness {

// Takes the place of the rings and the clock around the link and transport layers, so a test can
// feed input and read the results from plain lists. receive and receiveSegment insert data and run
// the matching machine at once; each ring insert copies what it is given into its list. With
// pumpTransport set, a segment from the link also runs through the transport inside the same
// insert call, so one receive can lead from bytes to toApp. resetLayers leaves clockSeconds and
// pumpTransport as they are.
std::vector<Bytes> toTransport;
std::vector<Bytes> toPhy;
std::vector<Bytes> toApp;
std::vector<Bytes> toLink;
int clockSeconds = 1000000;
bool pumpTransport = false;
int refuseRings = 0;

void clear() {
    toTransport.clear();
    toPhy.clear();
    toApp.clear();
    toLink.clear();
}

void resetLayers() {
    clear();
    refuseRings = 0;
    dnp3::LinkResetForTest();
    dnp3::TransportResetForTest();
}

void receive(const Bytes &bytes) {
    DLL_InsertData(bytes.data(), static_cast<int>(bytes.size()));
    DLL_RecRunFSM();
}

void receiveSegment(const uint8_t *segment, int len) {
    Transport_InsertData(segment, len);
    Transport_RunFSM();
}

// refuseRings is shared by the four rings and drops by one for each refused insert, which stores
// nothing. Success returns the new entry count, so it is at least 1.
static int record(std::vector<Bytes> &to, const void *data, int len) {
    if (refuseRings > 0) {
        --refuseRings;
        return -1;
    }
    const auto *p = static_cast<const uint8_t *>(data);
    // A zero or negative length is stored as an empty entry, which keeps the range valid.
    to.emplace_back(p, p + (len > 0 ? len : 0));
    return static_cast<int>(to.size());
}

}  // namespace harness

int GetDNPTime() { return harness::clockSeconds; }

namespace dnp3 {

int DLL2Transport_Insert2List(const void *segment, int len) {
    const int r = harness::record(harness::toTransport, segment, len);
    // A refused segment must not reach the transport, so the pump depends on the recorded result.
    if (r >= 0 && harness::pumpTransport)
        harness::receiveSegment(static_cast<const uint8_t *>(segment), len);
    return r;
}
int DLL2Phy_Insert2List(const void *frame, int len) { return harness::record(harness::toPhy, frame, len); }
int Transport2App_Insert2List(const void *fragment, int len) {
    return harness::record(harness::toApp, fragment, len);
}
int Transport2DLL_Insert2List(const void *segment, int len) {
    return harness::record(harness::toLink, segment, len);
}

}  // namespace dnp3
