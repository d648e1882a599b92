// The six rings of the DNP3 outstation and the inserts the shared link and transport layers use.
#include "dnps_rings.h"

#include <array>
#include <cstdio>

#include "dnp3_rings.h"
#include "rings.h"

// Sets up the six queues between the physical, link, transport and application layers and forwards
// the calls of namespace dnps to them. Received bytes travel through Phy2DLL, DLL2Transport and
// Transport2App; answers go back through App2Transport, Transport2DLL and DLL2Phy. Phy2DLL is a
// plain byte stream, while the others keep frame boundaries, one unit to a slot.
VELMORA_BYTE_RING(Phy2DLL, dnps::kPhy2DLLBytes)
VELMORA_FRAME_QUEUE(DLL2Transport, dnps::kRingSlots, dnps::kSegmentSlotBytes)
VELMORA_FRAME_QUEUE(Transport2App, dnps::kRingSlots, dnps::kRequestSlotBytes)
VELMORA_FRAME_QUEUE(App2Transport, dnps::kRingSlots, dnps::kResponseSlotBytes)
VELMORA_FRAME_QUEUE(Transport2DLL, dnps::kRingSlots, dnps::kSegmentSlotBytes)
VELMORA_FRAME_QUEUE_RAW(DLL2Phy, dnps::kRingSlots, dnps::kFrameSlotBytes)

static int _App2TransportDiagMode = 0;

namespace dnps {

// The leading :: picks the global function of the ring; without it the wrapper would call itself
// without end.
int Phy2DLL_Insert2List(const void *data, int len) { return ::Phy2DLL_Insert2List(data, len); }
int Phy2DLL_ReadFromList(void *out, int *outCount) { return ::Phy2DLL_ReadFromList(out, outCount); }
int Phy2DLL_HasNewData() { return ::Phy2DLL_HasNewData(); }
void Phy2DLL_Clear() {
    // One read into a throwaway buffer as large as the ring empties it. The buffer is static and
    // shared between calls, so callers must not run this at the same time.
    static std::array<unsigned char, kPhy2DLLBytes> sink;
    int n = 0;
    ::Phy2DLL_ReadFromList(sink.data(), &n);
}

int DLL2Transport_ReadFromList(void *out, int *outLen) { return ::DLL2Transport_ReadFromList(out, outLen); }
int DLL2Transport_HasNewData() { return ::DLL2Transport_HasNewData(); }

int Transport2App_ReadFromList(void *out, int *outLen) { return ::Transport2App_ReadFromList(out, outLen); }
int Transport2App_HasNewData() { return ::Transport2App_HasNewData(); }

void App2Transport_SetDiagMode(int diagMode) { _App2TransportDiagMode = diagMode; }
int App2Transport_Insert2List(const void *data, int len) {
    // The dump comes before the insert, so a fragment is printed whether or not the ring then
    // takes it.
    if (_App2TransportDiagMode == 400) {
        const auto *b = static_cast<const unsigned char *>(data);
        printf("\n Application Write to Transport Layer . Bytes = %d\n", len);
        for (int i = 0; i < len; ++i)
            printf("%x,", b[i]);
        printf("\n Application Write to Transport Layer End");
    }
    return ::App2Transport_Insert2List(data, len);
}
int App2Transport_ReadFromList(void *out, int *outLen) { return ::App2Transport_ReadFromList(out, outLen); }
int App2Transport_HasNewData() { return ::App2Transport_HasNewData(); }

int Transport2DLL_ReadFromList(void *out, int *outLen) { return ::Transport2DLL_ReadFromList(out, outLen); }
int Transport2DLL_HasNewData() { return ::Transport2DLL_HasNewData(); }

int DLL2Phy_ReadFromList(void *out, int *outLen) { return ::DLL2Phy_ReadFromList(out, outLen); }
int DLL2Phy_HasNewData() { return ::DLL2Phy_HasNewData(); }

}  // namespace dnps

VELMORA_DNP3_LAYER_INSERTS()
