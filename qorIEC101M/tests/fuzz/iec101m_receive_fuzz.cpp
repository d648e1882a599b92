// Fuzz target: bytes from the line through the 101 master's receive path (FT1.2 state machine,
// link answers, ASDU reading with the field sizes chosen by the first input octet, tag update).
#include <cstddef>
#include <cstdint>

#include "iec101m.h"

extern "C" {
int qorAddDevice(const char *);
int qorAddTag(int, int, int, double);
}

using namespace iec101m;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        qorAddDevice("1");
        for (int ioa = 0; ioa < 8; ++ioa)
            for (int code = 1; code <= 7; ++code)
                qorAddTag(0, code, 100 + ioa, 0.0);
        ready = true;
    }
    IECMasterDevice &d = _Devices[0];
    // Field sizes from the first octet, so every layout is reached (0 keeps the captures').
    const uint8_t cfg = size > 0 ? data[0] : 0;
    d._COTSize = 1 + (cfg & 1) + ((cfg >> 6) & 1);
    d._ASDUAddSize = cfg == 0 ? 2 : ((cfg >> 1) & 3);
    d.ioaSize = cfg == 0 ? 3 : ((cfg >> 3) & 3);
    DLL_Init(cfg & 0x20 ? 0 : 1, cfg == 0 ? 1 : (cfg >> 4) & 3, 3);
    DLL_RunFSM(data, static_cast<int>(size));
    for (int i = 0; i < 16 && d.DLL2App.hasNewData(); ++i)
        ApplicationLayer101();
    UpdateTags();
    iecm::drain(d.DLL2Phy);
    return 0;
}
