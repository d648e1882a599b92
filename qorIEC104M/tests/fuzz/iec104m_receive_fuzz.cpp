// Fuzz target: bytes from the outstation through the 104 master's receive path (APDU framing,
// APCI state machine, ASDU reading, tag update) with a few tags of every monitored type.
#include <cstddef>
#include <cstdint>

#include "iec104m.h"

extern "C" {
int qorAddDevice(const char *);
int qorAddTag(int, int, int, double);
}

using namespace iec104m;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        qorAddDevice("1");
        for (int ioa = 0; ioa < 8; ++ioa)
            for (int code : {kSinglePoint, kDoublePoint, kMeasured, kShortFloat, kCounter})
                qorAddTag(0, code, 100 + ioa, 0.0);
        ready = true;
    }
    IECMasterDevice &d = _Devices[0];
    d.VRNum = 0;
    d.closeRequest = 0;
    d.Phy2DLL.clear();
    iec870::apduStreamReset(d.rx);
    size_t pos = 0;
    for (int round = 0; round < 4096 && (pos < size || d.Phy2DLL.hasNewData()); ++round) {
        const int room = d.Phy2DLL.freeSpace();
        size_t n = size - pos;
        if (n > 300)
            n = 300;
        if (static_cast<int>(n) > room)
            n = static_cast<size_t>(room);
        d.Phy2DLL.insert(data + pos, static_cast<int>(n));
        pos += n;
        DataLinkLayer104(0);
        ApplicationLayer104(0);
        UpdateTags();
        iecm::drain(d.DLL2Phy);
        d.waitingUCount = 0;
        d.ackWaiting = false;
        iecm::drain(d.App2DLL);
        d.closeRequest = 0;
    }
    return 0;
}
