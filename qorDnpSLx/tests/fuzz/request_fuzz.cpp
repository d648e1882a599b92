// Fuzz target for the outstation's request handling: each input is one request fragment, handled
// by the application step against a small point table of every kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dnp3_rings.h"
#include "dnps_points.h"
#include "dnps_rings.h"
#include "qorApplication.h"
#include "qorEventBuffer.h"

extern "C" int qorAddTag(int typeCode, int address, int eventClass, double init);
extern "C" int qorWriteTag(int handle, double value, int flag);
extern int64_t g_testNowMs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        // WRITE of the time runs date and hwclock by name: none can be found here, so the
        // machine's clock is never touched.
        setenv("PATH", "/nonexistent-velmora-fuzz-bin", 1);
        setenv("VELMORA_ROOT", "/nonexistent-velmora-fuzz-root", 1);
        const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16};
        for (int type : types)
            for (int a = 0; a < 4; ++a)
                qorAddTag(type, a, 1 + a % 3, a);
        dnps::LinkStatusTags();
        dnps::AppSettings s;
        s.frameSize = 1900;
        dnps::AppSetup(s);
        return true;
    }();
    (void)once;
    if (size > dnps::kRequestSlotBytes - 1)
        size = dnps::kRequestSlotBytes - 1;
    for (int h = 0; h < 48; h += 5)
        qorWriteTag(h, static_cast<double>(size % 7), 1);
    dnp3::Transport2App_Insert2List(data, static_cast<int>(size));
    dnps::ApplicationLayer2013();
    g_testNowMs += 3000;
    static uint8_t out[dnps::kResponseSlotBytes + 1];
    int n = 0;
    while (dnps::App2Transport_HasNewData())
        dnps::App2Transport_ReadFromList(out, &n);
    int p;
    double v;
    int64_t t;
    for (auto r : {dnps::CommandRing::DOB, dnps::CommandRing::AOB, dnps::CommandRing::FOB})
        while (dnps::CommandRead(r, &p, &v, &t) == 0) {
        }
    return 0;
}
