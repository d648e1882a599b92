// Test clock and helpers of the DNP3 master's unit tests.
#include "unit_support.h"

#include "dnp3_testutil.h"
#include "qorTime.h"
#include "qortime.h"

namespace dnpmtest {

int testClock = 1000000;

std::vector<Bytes> sentFragments() {
    std::vector<Bytes> out;
    uint8_t buf[4097];
    int n = 0;
    // A negative return ends the loop, so one call empties the queue and the next call returns
    // only fragments queued afterwards.
    while (dnpm::App2Transport_Read(buf, &n) >= 0)
        out.emplace_back(buf, buf + n);
    return out;
}

void deliver(const Bytes &fragment) {
    dnpm::Application_InsertData(fragment.data(), static_cast<int>(fragment.size()), 0);
    dnpm::APPlication_FSM();
}

Bytes hexBytes(const char *text) { return dnp3test::hex(text); }

}  // namespace dnpmtest

extern "C" int qorgetTimeSec(void) { return dnpmtest::testClock; }
// Milliseconds from the same clock: 1000000 gives 1000000000. testClock must stay at or below
// 2147483, or the int product overflows.
extern "C" int qorgetTime(void) { return dnpmtest::testClock * 1000; }
int GetDNPTime() { return dnpmtest::testClock; }
