// The four rings through which the layers of the IEC slave hand ASDUs, link frames and raw bytes
// to each other (written and read by the protocol thread).
#include "iecs_internal.h"

#include "rings.h"

#include <cstring>

// Application -> link: ASDUs (the application never queues more than an ASDU's 249 octets).
static velmora::FrameQueue<kApp2DLLSlots, kApp2DLLFrame + 1, true> App2DLL;
// Link -> application: one kind octet, then the ASDU (up to 1023 octets).
constexpr int kDLL2AppSlots = 1024;
static velmora::FrameQueue<kDLL2AppSlots, kDLL2AppFrame + 2, false> DLL2App;
// Link -> physical: whole frames.
constexpr int kDLL2PhySlots = 1024;
static velmora::FrameQueue<kDLL2PhySlots, kDLL2PhyFrame - 1, false> DLL2Phy;
// Physical -> link: raw received bytes.
static velmora::ByteRing<kPhy2DLLBytes + 1> Phy2DLL;

int App2DLL_Insert2List(const uint8_t *asdu, int len) { return App2DLL.insert(asdu, len); }
int App2DLL_ReadFromList(uint8_t *out, int *len) { return App2DLL.read(out, len); }
int App2DLL_HasNewData() { return App2DLL.hasNewData(); }
int App2DLL_Count() { return (App2DLL.writeIndex() - App2DLL.readIndex() + kApp2DLLSlots) % kApp2DLLSlots; }

int DLL2App_Insert2List(const uint8_t *data, int offset, int len, int kind) {
    if (len < 0 || len > kDLL2AppFrame || offset < 0)
        return -1;
    uint8_t tmp[kDLL2AppFrame + 1];
    tmp[0] = static_cast<uint8_t>(kind);
    if (len > 0)
        std::memcpy(tmp + 1, data + offset, static_cast<size_t>(len));
    return DLL2App.insert(tmp, len + 1);
}

int DLL2App_ReadFromList(uint8_t *out, int *len, int *kind) {
    uint8_t tmp[kDLL2AppFrame + 2];
    int n = 0;
    const int r = DLL2App.read(tmp, &n);
    if (r < 0 || n < 1) {
        *len = 0;
        *kind = 0;
        return -1;
    }
    *kind = tmp[0];
    *len = n - 1;
    std::memcpy(out, tmp + 1, static_cast<size_t>(n - 1));
    return r;
}

int DLL2App_HasNewData() { return DLL2App.hasNewData(); }

int DLL2Phy_Insert2List(const uint8_t *frame, int len) { return DLL2Phy.insert(frame, len); }
int DLL2Phy_ReadFromList(uint8_t *out, int *len) { return DLL2Phy.read(out, len); }
int DLL2Phy_HasNewData() { return DLL2Phy.hasNewData(); }

int Phy2DLL_Insert2List(const uint8_t *bytes, int len) { return Phy2DLL.insert(bytes, len); }
int Phy2DLL_ReadFromList(uint8_t *out, int *count) { return Phy2DLL.read(out, count); }
int Phy2DLL_HasNewData() { return Phy2DLL.hasNewData(); }

void resetLayerRings() {
    uint8_t tmp[kApp2DLLFrame + 2];
    int n, k;
    while (DLL2Phy.read(tmp, &n) >= 0) {
    }
    while (DLL2App_ReadFromList(tmp, &n, &k) >= 0) {
    }
    while (App2DLL.read(tmp, &n) >= 0) {
    }
    Phy2DLL.read(tmp, &n);
}
