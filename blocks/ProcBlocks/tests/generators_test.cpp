// Generators, watchdog, counters and bistables of ProcBlocks under the test clock.
#include <cmath>
#include <gtest/gtest.h>

#include "catalogue.h"
#include "testclock.h"
#include "twinsteps.h"

namespace {

using blockhost::Step;

// A whole second, so in the blocks that count whole seconds a step of 1000 ms is exactly one
// second.
constexpr int64_t kStartMs = 1768464000000LL;

// Only the clock is reset for each test. The state tables last as long as the process, so an
// instance id used again with the same block continues from its old entry.
class ProcGenerators : public ::testing::Test {
protected:
    blockhost::Host host{""};
    void SetUp() override { testclock::setMs(kStartMs); }
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, blockhost::find(procBlocks(), name), id, s);
    }
};

// n calls, advance ms apart, all with the same inputs, expecting the values of want in turn.
std::vector<Step> every(long long advance, const std::vector<double> &in, const std::vector<double> &want,
                        bool firstAtOnce = true) {
    // With firstAtOnce the first call comes without a wait: an advance of 100 and three wanted
    // values give calls at 0, 100 and 200 ms.
    std::vector<Step> s;
    for (size_t k = 0; k < want.size(); ++k)
        s.push_back({(k == 0 && firstAtOnce) ? 0 : advance, in, {want[k]}});
    return s;
}

TEST_F(ProcGenerators, PulseGenSquareWave) {
    // A phase ends when its 500 ms are reached, not passed: calls at 0 to 400 ms give 1, the call
    // at 500 gives 0, the call at 1000 gives 1 again.
    steps("PulseGen", "a", every(100, {1, 500}, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1}));
    steps("PulseGen", "a", {{100, {0, 500}, {0}}, {50, {1, 500}, {1}}, {100, {1, 500}, {1}}});  // fresh phase
    // EN = 2 is not on, yet going from 2 to 1 is no start either: the output stays 0, where going
    // from 0 to 1 gives 1 at once. It turns on at the call 600 ms later.
    steps("PulseGen", "two", {{0, {2, 500}, {0}}, {100, {1, 500}, {0}}, {600, {1, 500}, {1}}});
}

TEST_F(ProcGenerators, PulseGen2OnAndOffTimes) {
    // On for 1000 ms (calls at 0 and 500), off for 3000 ms (1000 to 3500), on again at 4000.
    steps("PulseGen2", "a", every(500, {1, 1000, 3000}, {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST_F(ProcGenerators, PulseGenAcrossTheMillisecondWrap) {
    // The low 32 bits of the clock wrap 250 ms after the first call, between the third and fourth
    // calls; the phase must still end at 500 ms.
    testclock::setMs(412 * 4294967296LL - 250);
    steps("PulseGen", "w", every(100, {1, 500}, {1, 1, 1, 1, 1, 0, 0}));
}

// A clock set back restarts a running phase from now instead of ending it at once.
TEST_F(ProcGenerators, ClockSetBackRestartsRunningPhases) {
    steps("PulseGen", "back", {{0, {1, 500}, {1}}, {100, {1, 500}, {1}}, {-100000, {1, 500}, {1}},
                               {400, {1, 500}, {1}}, {100, {1, 500}, {0}}});
    // Degrees to radians, then the tangent: the rise per second, about 1 for 45 degrees.
    const double t45 = std::tan(45.0 * 6.283185307179586 / 360.0);
    steps("RampGen", "back", {{0, {1, 5000, 45}, {0}}, {1000, {1, 5000, 45}, {t45}}, {-3600000, {1, 5000, 45}, {0}},
                              {1000, {1, 5000, 45}, {t45}}, {1000, {1, 5000, 45}, {2 * t45}}});
    steps("WDT", "back", {{0, {7, 2000}, {0}}, {0, {7, 2000}, {0}}, {-100000, {7, 2000}, {0}},
                          {1000, {7, 2000}, {0}}, {1000, {7, 2000}, {1}}});
}

TEST_F(ProcGenerators, Ramps) {
    const double t45 = std::tan(45.0 * 6.283185307179586 / 360.0);
    steps("RampGen", "a", every(1000, {1, 5000, 45}, {0, t45, 2 * t45, 3 * t45, 4 * t45, 0, t45}));
    // At each turn, after 3 s and 6 s, the last output is repeated. Falling values are the peak of
    // 3 * t45 less t45 for each second since the turn.
    steps("RampGen2", "a", every(1000, {1, 3000, 45}, {0, t45, 2 * t45, 2 * t45, 3 * t45 - t45, 3 * t45 - 2 * t45,
                                                       3 * t45 - 2 * t45, t45, 2 * t45}));
    steps("RampGen", "a", {{0, {0, 5000, 45}, {0}}});
}

TEST_F(ProcGenerators, SinGen) {
    // An input of 0.5 turns the sine a quarter period per second. The sine of a rounded multiple
    // of pi is not exactly 0, hence the comparison with a tolerance.
    const std::vector<Step> s = every(1000, {1, 0.5}, {0, 1, 0, -1, 0});
    for (size_t k = 0; k < s.size(); ++k) {
        testclock::advanceMs(s[k].advanceMs);
        EXPECT_NEAR(host.call(blockhost::find(procBlocks(), "SinGen"), "a", s[k].inputs)[0], s[k].expected[0], 1e-12);
    }
    steps("SinGen", "a", {{0, {0, 0.5}, {0}}});
}

TEST_F(ProcGenerators, WatchdogCountsFromTheSecondCallOfAValue) {
    // Inputs are compared as integers, so 7.5 still counts as 7 and the output stays 1; 8 is a
    // change and clears it.
    steps("WDT", "a", {{0, {7, 2000}, {0}}, {100, {7, 2000}, {0}}, {1000, {7, 2000}, {0}}, {1000, {7, 2000}, {1}},
                       {5000, {7.5, 2000}, {1}}, {0, {8, 2000}, {0}}, {0, {8, 2000}, {0}}, {2000, {8, 2000}, {1}}});
    steps("WDT", "zero", {{0, {0, 0}, {1}}});  // a first value of 0 starts timing at once
}

TEST_F(ProcGenerators, CountersAndBistablesFollowStdBlocks) {
    steps("CTUD", "a", blockhost::ctudSteps());  // the table the StdBlocks CTUD runs
    steps("CTU", "a", {{0, {1, 0, 2}, {0, 1}}, {0, {0, 0, 2}, {0, 1}}, {0, {1, 0, 2}, {1, 2}}, {0, {0, 1, 2}, {0, 0}}});
    steps("CTD", "a", {{0, {0, 0, 5}, {1, 0}}, {0, {0, 1, 5}, {0, 5}}, {0, {1, 0, 5}, {0, 4}}});
    // With both inputs on, RS gives 0 and SR gives 1; with both off, each keeps its output.
    steps("RS", "a", {{0, {1, 1}, {0}}, {0, {0, 0}, {0}}, {0, {1, 0}, {1}}});
    steps("SR", "a", {{0, {1, 1}, {1}}, {0, {0, 0}, {1}}, {0, {0, 1}, {0}}});
    // The state is in memory: no file is involved, the next call continues.
    steps("CTU", "a", {{0, {1, 0, 2}, {0, 1}}});
}

}  // namespace
