// Fuzz target of the DNP3 master's receive path. The first byte chooses the entry: 0 hands the
// rest to the application layer as one response fragment (state machines, parser, echo checks,
// tag update); 1 feeds it as received bytes through the link and transport layers as well.
#include <cstdint>
#include <cstring>

#include "dnpm.h"
#include "dnpm_api.h"
#include "qorDataLink.h"

static int fuzzClock = 1000000;
extern "C" int qorgetTimeSec(void) { return fuzzClock; }
extern "C" int qorgetTime(void) { return fuzzClock * 1000; }
int GetDNPTime() { return fuzzClock; }

namespace {

// A tag of every type the tag update writes, with companions, at points 0..3.
void setUp() {
    const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 33, 36, 37, 11, 14, 15, 17, 18, 21, 23, 24, 26, 28, 38, 39, 40};
    for (int index = 0; index < 4; ++index)
        for (int t : types)
            qorAddTag("t", t, index, 0);
    qorAddTag("crob", 10, 28, 0);
    qorAddTag("aob", 10, 44, 0);
    dnpm::SetSBOTimeout(5);
    SetSourceAdd(1);
    SetDesAdd(10);
}

void drainSent() {
    static uint8_t buf[4097];
    int n = 0;
    while (dnpm::App2Transport_Read(buf, &n) >= 0) {
    }
    while (dnpm::Transport2DLL_Read(buf, &n) >= 0) {
    }
    while (dnpm::DLL2Phy_Read(buf, &n) >= 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 1 || size > 8192)
        return 0;
    const uint8_t *p = data + 1;
    const int n = static_cast<int>(size - 1);
    // A pending select and a waiting solicited machine, so the echo checks and the response
    // analysis are reached.
    dnpm::APP_Main_Proc(dnpm::kDobSelect, 1, 1, 0);
    dnpm::APP_Main_Proc(dnpm::kAobsSelect, 2, 5, 2);
    dnpm::APP_SendCommand(dnpm::kIntegrity, 0, 0, 0);
    dnpm::APPlication_FSM();
    if (data[0] & 1) {
        dnpm::Phy2DLL_Insert(p, n > 4999 ? 4999 : n);
        dnpm::DataLinkLayer();
        for (int i = 0; i < 8; ++i) {
            dnpm::TransportLayer();
            dnpm::ApplicationLayer();
        }
    } else {
        dnpm::Application_InsertData(p, n > 4096 ? 4096 : n, 0);
        dnpm::APPlication_FSM();
        dnpm::DNP3ReadObjects(p, n);
    }
    dnpm::UpdateTags();
    drainSent();
    ++fuzzClock;
    return 0;
}
