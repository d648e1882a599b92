// The rings that join the layers of the DNP3 master (physical, link, transport, application)
// and the pumps that move one step of data between them in each worker pass.
#include "dnp3_rings.h"
#include "dnpm.h"
#include "qorDataLink.h"
#include "qorTransport.h"
#include "rings.h"

namespace {

// Capacities of the master's rings: bytes read from the line, segments up, fragments up,
// request fragments down, segments down and link frames to the line.
constexpr int kPhyBytes = 5000;
constexpr int kSegmentSlots = 1024;
constexpr int kSegmentSlotBytes = 300;
constexpr int kFragmentUpSlots = 256;
constexpr int kFragmentBytes = 4096;
constexpr int kFragmentDownSlots = 64;
constexpr int kFrameSlots = 256;
constexpr int kFrameSlotBytes = 2048;

VELMORA_BYTE_RING(Phy2DLL, kPhyBytes)
VELMORA_FRAME_QUEUE(DLL2Transport, kSegmentSlots, kSegmentSlotBytes)
VELMORA_FRAME_QUEUE(Transport2App, kFragmentUpSlots, kFragmentBytes)
VELMORA_FRAME_QUEUE(App2Transport, kFragmentDownSlots, kFragmentBytes)
VELMORA_FRAME_QUEUE(Transport2DLL, kSegmentSlots, kSegmentSlotBytes)
VELMORA_FRAME_QUEUE_RAW(DLL2Phy, kFrameSlots, kFrameSlotBytes)

template <typename Ring>
void drain(Ring &ring) {
    static unsigned char scratch[kFragmentBytes + 1];
    int len = 0;
    while (ring.read(scratch, &len) >= 0) {
    }
}

}  // namespace

VELMORA_DNP3_LAYER_INSERTS()

namespace dnpm {

int Phy2DLL_Insert(const void *bytes, int len) { return Phy2DLL_Insert2List(bytes, len); }
int DLL2Phy_Read(void *out, int *len) { return DLL2Phy_ReadFromList(out, len); }
int Transport2App_Read(void *out, int *len) { return Transport2App_ReadFromList(out, len); }
int App2Transport_Insert(const void *fragment, int len) { return App2Transport_Insert2List(fragment, len); }
int App2Transport_Read(void *out, int *len) { return App2Transport_ReadFromList(out, len); }
int Transport2DLL_Read(void *out, int *len) { return Transport2DLL_ReadFromList(out, len); }

void DataLinkLayer() {
    static unsigned char bytes[kPhyBytes];
    if (Phy2DLL_HasNewData()) {
        int n = 0;
        Phy2DLL_ReadFromList(bytes, &n);
        if (n > 0) {
            DLL_InsertData(bytes, n);
            DLL_RecRunFSM();
        }
    }
}

void DataLinkLayer2() {
    static unsigned char segment[kSegmentSlotBytes + 1];
    int n = 0;
    if (Transport2DLL_ReadFromList(segment, &n) >= 0 && n > 0)
        DataLinkService(segment, n);
}

void TransportLayer() {
    static unsigned char segment[kSegmentSlotBytes + 1];
    int n = 0;
    if (DLL2Transport_ReadFromList(segment, &n) >= 0) {
        Transport_InsertData(segment, n);
        Transport_RunFSM();
    }
    // A receive time-out drops only the half-received fragment; a request being sent goes on.
    if (chceckTransportTimeout())
        TransportResetReceive();
}

void TransportLayer2() {
    static unsigned char fragment[kFragmentBytes + 1];
    int n = 0;
    if (App2Transport_ReadFromList(fragment, &n) >= 0 && n > 0)
        Transport_InsertDataSend(fragment, n);
    Transport_RunSendFSM();
}

void ResetRingsForTest() {
    drain(DLL2Transport_Ring);
    drain(Transport2App_Ring);
    drain(App2Transport_Ring);
    drain(Transport2DLL_Ring);
    drain(DLL2Phy_Ring);
    static unsigned char bytes[kPhyBytes];
    int n = 0;
    Phy2DLL_ReadFromList(bytes, &n);
}

}  // namespace dnpm
