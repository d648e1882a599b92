// Fuzz target: bytes from a master through the slave's 104 link and application layers (first
// byte even) or its 101 link and application layers (odd), against a small point table.
#include "iecs_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Both clock functions read this variable, so the layers' timers move only when the input loop
// adds to it, not with real time.
static int FuzzNow = 1700000000;
extern "C" int qorgetTimeSec(void) { return FuzzNow; }
extern "C" int qorgetTime(void) { return FuzzNow * 1000; }
extern "C" int qorAddTag(int type, int ioa, double initialValue, int eventFlag);
extern "C" int qorSetParamValueByName(const char *name, const char *value);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A clock synchronisation must never find the real date or hwclock.
    setenv("PATH", "/nonexistent", 1);
    qorSetParamValueByName("PhysicalLayer", "4");
    const int types[] = {IEC_DI, IEC_DIS, IEC_DO, IEC_AI, IEC_AIS, IEC_AO, IEC_CNT, IEC_CNTS,
                         IEC_FI, IEC_FO,  IEC_DPI, IEC_DPO, IEC_SYS};
    // The bound must match the 13 entries of types. IOAs run 100, 200 and so on to 1200 for
    // IEC_DPO; IEC_SYS gets 1.
    for (int i = 0; i < 13; ++i)
        qorAddTag(types[i], types[i] == IEC_SYS ? 1 : 100 * (i + 1), 0, 1);
    return 0;
}

static void drainAll() {
    uint8_t buf[kApp2DLLFrame + 2];
    int n = 0, kind = 0;
    while (DLL2App_ReadFromList(buf, &n, &kind) >= 0) {
    }
    while (App2DLL_ReadFromList(buf, &n) >= 0) {
    }
    while (DLL2Phy_ReadFromList(buf, &n) >= 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte packs the whole configuration. 0x8D, for instance, gives 101, unbalanced, two
    // octets each for the first two APP_Init sizes, 8 % 3 + 1 = 3 for the fourth argument, laz 2
    // and so slave address 300.
    const bool is101 = data[0] & 1;
    resetLayerRings();
    IecParams.balanced = (data[0] & 2) != 0;
    // The captures' addresses: link address 3 (300 with two octets), common address 1.
    IecParams.slaveAddress = is101 ? ((data[0] >> 6) % 3 == 2 ? 300 : 3) : 1;
    if (is101) {
        APP_Init(1 + ((data[0] >> 2) & 1), 1 + ((data[0] >> 3) & 1), 1, 1 + ((data[0] >> 4) % 3), 1, 1, true);
        IecParams.laz = (data[0] >> 6) % 3;
        DLL_Init101();
    } else {
        APP_Init(2, 2, 1, 3, 1, 1, false);
        DLL_Init104();
        // STARTDT act, without which the link layer would keep I-frames from the application.
        const uint8_t startdt[] = {0x68, 4, 7, 0, 0, 0};
        DLL_RunFSM104(startdt, 6);
    }
    for (size_t at = 1; at < size; at += 64) {
        // Chunks of at most 64 octets act as separate reads: 150 input bytes arrive as 64, 64 and
        // 21, so a frame can be split between two of them.
        const int n = static_cast<int>(size - at < 64 ? size - at : 64);
        Phy2DLL_Insert2List(data + at, n);
        for (int pass = 0; pass < 3; ++pass) {
            if (is101)
                DatalinkLayer101();
            else
                DatalinkLayer104();
            uint8_t buf[kDLL2AppFrame + 1];
            int len = 0, kind = 0;
            while (DLL2App_ReadFromList(buf, &len, &kind) >= 0) {
                if (is101)
                    App_RunFSM(buf, len, kind);
                else
                    App_RunFSM104(buf, len);
            }
            App_Run_BackGroudTask();
            // Three passes add 21 seconds per chunk, enough for pulses, selects and link timers to
            // run out within one longer input.
            FuzzNow += 7;
            App_PulseSweep();
            App_SelectSweep();
        }
    }
    drainAll();
    return 0;
}
